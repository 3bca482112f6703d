/*
 * Finds and ends sessions by the SHA-256 of their token, so the storage is not handed the token
 * itself.
 */
#include "server/sessions.hpp"

#include "common/content_hash.hpp"
#include "server/secrets.hpp"
#include "server/storage.hpp"

namespace lumisafe::server {

std::optional<AccountRef> Sessions::resolve(std::string_view token) const {
  // Text of another shape costs neither a hash nor a query.
  if (!looksLikeToken(token)) return std::nullopt;
  return storage_.sessionAccount(sha256Hex(token));
}

bool Sessions::end(std::string_view token) const {
  return storage_.endSession(sha256Hex(token));
}

}  // namespace lumisafe::server
