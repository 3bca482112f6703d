#include "folder_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

namespace lumisafe {
namespace {

struct CloseDir {
  void operator()(DIR* directory) const { closedir(directory); }
};

class Walker {
 public:
  Walker(const std::filesystem::path& root, const std::vector<std::filesystem::path>& excluded,
         const std::function<void(FoundFile&&)>& visit)
      : root_(root.string()), visit_(visit) {
    for (const auto& folder : excluded) excluded_.push_back(folder.lexically_normal().string());
  }

  void walk(int fd, const std::string& relative) {
    std::unique_ptr<DIR, CloseDir> directory(fdopendir(fd));
    if (!directory) {
      ::close(fd);
      return;
    }
    const int dirFd = dirfd(directory.get());
    while (const dirent* entry = readdir(directory.get())) {
      if (entry->d_name[0] == '.') continue;  // hidden, and "." and ".."
      const std::string path = relative.empty() ? std::string(entry->d_name) : relative + "/" + entry->d_name;
      if (entry->d_type == DT_DIR) {
        descend(dirFd, entry->d_name, path);
        continue;
      }
      if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
      struct stat info {};
      if (fstatat(dirFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISDIR(info.st_mode)) {
        descend(dirFd, entry->d_name, path);
      } else if (S_ISREG(info.st_mode)) {
        visit_(
            FoundFile{path, static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                      static_cast<std::int64_t>(info.st_size),
                      static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec});
      }
    }
  }

  void start() {
    const int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) walk(fd, {});
  }

 private:
  void descend(int parent, const char* name, const std::string& path) {
    const std::string absolute = root_ + "/" + path;
    if (std::find(excluded_.begin(), excluded_.end(), absolute) != excluded_.end()) return;
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) walk(fd, path);
  }

  const std::string root_;
  const std::function<void(FoundFile&&)>& visit_;
  std::vector<std::string> excluded_;
};

}  // namespace

void walkFolder(const std::filesystem::path& root, const std::vector<std::filesystem::path>& excluded,
                const std::function<void(FoundFile&&)>& visit) {
  Walker(root, excluded, visit).start();
}

}  // namespace lumisafe
