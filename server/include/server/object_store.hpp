#pragma once

#include "common/file_descriptor.hpp"

#include <filesystem>
#include <string>

namespace lumisafe::server {

// Files named by the SHA-256 of their content, in 256 folders by the first two digits. A file is only
// ever put here after its hash was checked, so one copy serves every account that holds it.
class ObjectStore {
 public:
  explicit ObjectStore(std::filesystem::path root) : root_(std::move(root)) {}

  std::filesystem::path pathOf(const std::string& sha) const;
  bool has(const std::string& sha) const;
  // Moves a checked file in under its hash, durably; when the store already holds that content the
  // file is dropped instead.
  bool adopt(const std::filesystem::path& file, const std::string& sha) const;
  bool remove(const std::string& sha) const;
  FileDescriptor open(const std::string& sha) const;

 private:
  std::filesystem::path root_;
};

}  // namespace lumisafe::server
