// The settings file (settings.json in the config folder) as it lies on disk: read, then changed once.

#include "common/files.hpp"
#include "core/preference_store_file.hpp"
#include "fuzz_check.hpp"

using namespace lumisafe;
using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::filesystem::path file = fuzz::scratchFolder() / "settings" / "settings.json";
  std::filesystem::create_directories(file.parent_path());
  const std::string_view text = fuzz::text(data, size);
  require(replaceFileAtomically(file, text), "cannot write the settings file");

  FilePreferenceStore store(file);
  store.registerFallbacks(Value{{"enabled", true}, {"theme", "system"}});
  store.value("theme");
  store.boolean("enabled");
  store.string("accent");

  // Storing and removing one setting rewrites the file; every other setting must survive it.
  Value before = parseJson(text).value_or(Value::object());
  if (!before.is_object()) before = Value::object();
  store.set("fuzz.probe", Value{{"probe", 1}});
  require(store.value("fuzz.probe") == Value{{"probe", 1}}, "a stored setting does not read back");
  store.remove("fuzz.probe");
  before.erase("fuzz.probe");
  const Value after = parseJson(readFileBytes(file).value_or("")).value_or(Value());
  require(after.is_object() && toJsonLenient(after) == toJsonLenient(before),
          "a setting was lost on rewriting");
  return 0;
}
