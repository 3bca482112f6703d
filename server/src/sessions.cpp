#include "server/sessions.hpp"

#include "common/content_hash.hpp"
#include "server/secrets.hpp"

namespace lumisafe::server {

std::optional<std::string> Sessions::issueLocked(std::int64_t account, std::string_view device) const {
  std::string token = newToken();
  if (!db_.prepare("INSERT INTO sessions(token_hash, account, device, created) VALUES (?, ?, ?, ?)")
           .bind(1, sha256Hex(token))
           .bind(2, account)
           .bind(3, device)
           .bind(4, clock_())
           .run()) {
    return std::nullopt;
  }
  return token;
}

std::optional<AccountRef> Sessions::resolve(std::string_view token) const {
  if (!looksLikeToken(token)) return std::nullopt;
  const std::string tokenHash = sha256Hex(token);
  auto lock = db_.lock();
  Statement query = db_.prepare(
      "SELECT accounts.id, accounts.login FROM sessions JOIN accounts ON accounts.id = sessions.account "
      "WHERE sessions.token_hash = ?");
  query.bind(1, tokenHash);
  if (!query.step()) return std::nullopt;
  return AccountRef{query.integer(0), query.text(1)};
}

bool Sessions::end(std::string_view token) const {
  const std::string tokenHash = sha256Hex(token);
  auto lock = db_.lock();
  return db_.prepare("DELETE FROM sessions WHERE token_hash = ?").bind(1, tokenHash).run();
}

}  // namespace lumisafe::server
