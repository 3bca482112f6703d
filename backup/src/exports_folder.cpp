#include "exports_folder.hpp"

#include "uuid.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cctype>
#include <climits>

namespace lumisafe {

// Shortened from the front when too long: otherwise such an asset could never be exported.
std::string exportName(const std::string& fileName) {
  std::string name = newUuid() + "-";
  const std::size_t room = NAME_MAX - name.size();
  std::size_t from = fileName.size() > room ? fileName.size() - room : 0;
  // Never start inside a UTF-8 sequence.
  while (from < fileName.size() && (static_cast<unsigned char>(fileName[from]) & 0xC0) == 0x80) ++from;
  return name + fileName.substr(from);
}

bool isExportName(const std::string& name) {
  if (name.size() < 37 || name[36] != '-') return false;
  for (std::size_t i = 0; i < 36; ++i) {
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? name[i] != '-' : !std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
  }
  return true;
}

// Only names made by exportName are removed, so a folder named by a test or a setting loses nothing else.
FileDescriptor takeExportsFolder(const std::filesystem::path& folder) {
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  FileDescriptor lock(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!lock || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) return {};
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
    if (isExportName(entry.path().filename().string())) std::filesystem::remove(entry.path(), ignored);
  }
  return lock;
}

}  // namespace lumisafe
