/*
 * Keeps files under their content hash, in subfolders named by its first two characters, so
 * "ab12..." lies in "ab".
 */
#include "server/object_store.hpp"

#include <fcntl.h>

#include <system_error>

namespace lumisafe::server {

std::filesystem::path ObjectStore::pathOf(const std::string& sha) const { return root_ / sha.substr(0, 2) / sha; }

bool ObjectStore::has(const std::string& sha) const {
  std::error_code error;
  return std::filesystem::is_regular_file(pathOf(sha), error);
}

bool ObjectStore::adopt(const std::filesystem::path& file, const std::string& sha) const {
  std::error_code error;
  // The same hash means the same content, so the newcomer is dropped and the call succeeds.
  if (has(sha)) {
    std::filesystem::remove(file, error);
    return true;
  }
  const std::filesystem::path target = pathOf(sha);
  std::filesystem::create_directories(target.parent_path(), error);
  if (error) return false;
  // Renaming makes the file appear whole or not at all; syncing the folder then makes the new name
  // last.
  std::filesystem::rename(file, target, error);
  if (error) return false;
  return syncFolder(target.parent_path());
}

bool ObjectStore::remove(const std::string& sha) const {
  std::error_code error;
  // A file already gone is no error.
  std::filesystem::remove(pathOf(sha), error);
  return !error;
}

FileDescriptor ObjectStore::open(const std::string& sha) const {
  return FileDescriptor(::open(pathOf(sha).c_str(), O_RDONLY | O_CLOEXEC));
}

}  // namespace lumisafe::server
