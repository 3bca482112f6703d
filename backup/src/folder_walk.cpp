/*
 * Lists regular files with an explicit stack of folders instead of recursion. Each folder is
 * opened relative to its parent's descriptor, its files are added to the shared result, and its
 * subfolders are pushed for later. A waiting child shares ownership of its parent, so a folder
 * closes once it is read and its last child has been taken up.
 */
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

// An open folder; its children are opened relative to it, so none of their paths is looked up again.
using OpenFolder = std::shared_ptr<DIR>;

// Takes over the descriptor: it is closed here on failure, and by closedir with the last owner
// otherwise.
OpenFolder openFolder(int fd) {
  if (fd < 0) return nullptr;
  DIR* directory = fdopendir(fd);
  if (!directory) {
    ::close(fd);
    return nullptr;
  }
  return OpenFolder(directory, CloseDir());
}

// A folder waiting to be read.
struct Pending {
  std::uint32_t root = 0;
  std::string path;   // relative to the root; empty for the root itself
  OpenFolder parent;  // none for a root
};

// Holds references to the roots and the result, which must outlive it.
class Walk {
 public:
  Walk(const std::vector<std::string>& roots, const std::vector<std::filesystem::path>& excluded,
       FoundFiles& found, std::atomic<std::int64_t>* counted)
      : roots_(roots), found_(found), counted_(counted) {
    for (const auto& folder : excluded) excluded_.push_back(folder.lexically_normal().string());
    for (std::uint32_t root = 0; root < roots_.size(); ++root) pending_.push_back(Pending{root, {}, nullptr});
  }

  void run() {
    while (!pending_.empty()) {
      // The newest first: the walk goes deep before wide, which keeps few folders open.
      Pending next = std::move(pending_.back());
      pending_.pop_back();
      read(next);
      if (counted_) counted_->store(static_cast<std::int64_t>(found_.files.size()));
    }
  }

 private:
  void read(Pending& folder) {
    const std::string& root = roots_[folder.root];
    OpenFolder directory;
    if (folder.parent) {
      // Only the last part is needed: "2024/may" is opened as "may" inside the open folder "2024".
      const std::size_t slash = folder.path.rfind('/');
      const char* name = folder.path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
      // O_NOFOLLOW makes the open fail if the folder was swapped for a symbolic link after it was
      // listed.
      directory = openFolder(
          ::openat(dirfd(folder.parent.get()), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      // Lets go early, so that a parent with no other children waiting does not stay open while
      // this folder is read.
      folder.parent.reset();
    } else {
      directory = openFolder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    if (!directory) return;
    const int fd = dirfd(directory.get());
    // Paths below this folder start with its own path and a slash.
    std::string prefix = folder.path;
    if (!prefix.empty()) prefix += '/';

    while (const dirent* entry = readdir(directory.get())) {
      if (entry->d_name[0] == '.') continue;  // hidden, and "." and ".."
      if (entry->d_type == DT_DIR) {
        descend(folder.root, prefix, entry->d_name, directory);
        continue;
      }
      // Some file systems do not report a type; those entries are settled by fstatat below.
      if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
      struct stat info {};
      if (fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISDIR(info.st_mode)) {
        descend(folder.root, prefix, entry->d_name, directory);
      } else if (S_ISREG(info.st_mode)) {
        // Files keep offsets, not pointers, because the text may move as it grows. With 10 bytes
        // already there, "may/a.jpg" gets start 10 and size 9.
        const std::size_t start = found_.text.size();
        found_.text += prefix;
        found_.text += entry->d_name;
        found_.files.push_back(FoundFile{
            folder.root, static_cast<std::uint32_t>(start),
            static_cast<std::uint32_t>(found_.text.size() - start), static_cast<std::uint64_t>(info.st_dev),
            static_cast<std::uint64_t>(info.st_ino), static_cast<std::int64_t>(info.st_size),
            static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec});
      }
    }
  }

  // An excluded folder is never pushed, so nothing beneath it is read either.
  void descend(std::uint32_t root, const std::string& prefix, const char* name, const OpenFolder& parent) {
    std::string path = prefix + name;
    if (!excluded_.empty()) {
      const std::string& base = roots_[root];
      // A root of "/" already ends with the slash; a second one would keep the path from matching.
      const std::string absolute = base.ends_with('/') ? base + path : base + '/' + path;
      if (std::find(excluded_.begin(), excluded_.end(), absolute) != excluded_.end()) return;
    }
    pending_.push_back(Pending{root, std::move(path), parent});
  }

  const std::vector<std::string>& roots_;
  FoundFiles& found_;
  std::atomic<std::int64_t>* counted_;
  std::vector<std::string> excluded_;
  std::vector<Pending> pending_;
};

}  // namespace

FoundFiles walkFolders(const std::vector<std::string>& roots,
                       const std::vector<std::filesystem::path>& excluded, std::size_t expected,
                       std::atomic<std::int64_t>* counted) {
  FoundFiles found;
  found.files.reserve(expected);
  // Allows 32 bytes a path; longer ones only make the text grow.
  found.text.reserve(expected * 32);
  Walk(roots, excluded, found, counted).run();
  return found;
}

}  // namespace lumisafe
