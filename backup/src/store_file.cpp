#include "store_file.hpp"

#include "atomic_file.hpp"
#include "common/json.hpp"

namespace lumisafe {

StoreContents loadStore(const std::filesystem::path& file) {
  StoreContents contents;
  const std::optional<std::string> text = readWholeFile(file);
  if (!text) return contents;
  const std::optional<Value> document = parseJson(*text);
  if (!document || !document->is_object()) return contents;

  if (auto known = document->find("known"); known != document->end() && known->is_object()) {
    std::map<std::string, std::string> loaded;
    bool allStrings = true;
    for (auto entry = known->begin(); entry != known->end() && allStrings; ++entry) {
      allStrings = entry.value().is_string();
      if (allStrings) loaded.emplace(entry.key(), entry.value().get<std::string>());
    }
    if (allStrings) contents.known = std::move(loaded);
  }
  if (auto last = document->find("last"); last != document->end() && last->is_number()) {
    contents.lastRun = last->get<double>();
  }
  return contents;
}

bool saveStore(const std::filesystem::path& file, const StoreContents& contents) {
  Value document = Value::object();
  document["known"] = Value::object();
  for (const auto& [key, hash] : contents.known) document["known"][key] = hash;
  document["last"] = contents.lastRun;
  std::string text;
  try {
    text = toJson(document);
  } catch (const Value::exception&) {
    return false;
  }
  return writeFileAtomically(file, text);
}

}  // namespace lumisafe
