/*
 * Keeps preferences as one JSON object in a file, with no copy held in memory. Each change reads
 * the file, alters the object and replaces the whole file, so edits made by hand between calls are
 * picked up.
 */
#include "core/preference_store_file.hpp"

#include "common/files.hpp"

#include <glib.h>

namespace lumisafe {
namespace {

Value readObject(const std::filesystem::path& file) {
  auto bytes = readFileBytes(file);
  if (!bytes) return Value::object();
  auto parsed = parseJson(*bytes);
  // Valid JSON that is not an object, such as a list, also reads as empty, so callers can always
  // look up keys.
  if (!parsed || !parsed->is_object()) return Value::object();
  return std::move(*parsed);
}

bool writeObject(const std::filesystem::path& file, const Value& values) {
  // Settings folders are private to the user, as the XDG base-directory rules ask.
  if (g_mkdir_with_parents(file.parent_path().c_str(), 0700) != 0) return false;
  // Indented, so that a person can read and edit the file.
  const std::string text = values.dump(2, ' ', false, Value::error_handler_t::replace) + "\n";
  return replaceFileAtomically(file, text);
}

}  // namespace

FilePreferenceStore::FilePreferenceStore(std::filesystem::path file) : file_(std::move(file)) {}

void FilePreferenceStore::set(const std::string& key, const Value& value) {
  // Null means removal. This comes before the lock, since remove() takes it itself.
  if (value.is_null()) return remove(key);
  // Held across reading and writing, so two changes through this store cannot overwrite each
  // other.
  std::lock_guard lock(mutex_);
  Value values = readObject(file_);
  if (auto found = values.find(key); found != values.end() && *found == value) return;
  values[key] = value;
  writeObject(file_, values);
}

void FilePreferenceStore::remove(const std::string& key) {
  std::lock_guard lock(mutex_);
  Value values = readObject(file_);
  if (values.erase(key) == 0) return;
  writeObject(file_, values);
}

// Needs no lock: the file is replaced atomically, so a reader gets the old or the new content
// whole.
Value FilePreferenceStore::stored() const { return readObject(file_); }

}  // namespace lumisafe
