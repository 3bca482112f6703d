#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace lumisafe::server {

struct CopiedRows {
  std::int64_t accounts = 0;
  std::int64_t invitations = 0;
  std::int64_t sessions = 0;
  std::int64_t photos = 0;
  std::int64_t thumbs = 0;
};

// Copies every table of the data folder's SQLite database into the PostgreSQL database at `url`, in one
// transaction, keeping account numbers (the partial uploads' folders are named by them). The stored files
// stay where they are. Refused when the target already has accounts; none with `problem` set.
std::optional<CopiedRows> copySqliteToPostgres(const std::filesystem::path& folder, const std::string& url,
                                               std::string& problem);

}  // namespace lumisafe::server
