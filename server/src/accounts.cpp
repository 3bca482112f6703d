#include "server/accounts.hpp"

#include "common/content_hash.hpp"
#include "hub/crypto.hpp"
#include "server/secrets.hpp"
#include "server/storage.hpp"

#include <optional>

namespace lumisafe::server {
namespace {

SignInOutcome refusal(InvitationState state) {
  return state == InvitationState::Expired ? SignInOutcome::ExpiredInvitation : SignInOutcome::BadInvitation;
}

}  // namespace

SignInResult Accounts::create(std::string_view typedLogin, std::string_view key, std::string_view invite,
                              std::string_view device) const {
  const std::string login = Crypto::lowerCase(typedLogin);
  // The invitation is judged first, so that without one nobody learns which logins exist.
  if (const InvitationState state = invitations_.check(invite); state != InvitationState::Valid)
    return {refusal(state)};
  if (storage_.loginTaken(login)) return {SignInOutcome::LoginTaken};
  const std::optional<std::string> keyHash = passwords_.hash(key);
  if (!keyHash) return {SignInOutcome::Failed};

  std::string token = newToken();
  // The storage checks the invitation again in the same transaction, so that two registrations cannot
  // both use one code.
  const NewAccountResult made = storage_.createAccount(
      {login, *keyHash, invitationHash(invite), sha256Hex(token), std::string(device), clock_()});
  if (made.outcome != SignInOutcome::Ok) return {made.outcome};
  return {SignInOutcome::Ok, std::move(token), login, made.account};
}

SignInResult Accounts::signIn(std::string_view typedLogin, std::string_view key,
                              std::string_view device) const {
  const std::string login = Crypto::lowerCase(typedLogin);
  const std::optional<StoredKey> stored = storage_.storedKey(login);
  if (!stored) {
    passwords_.verifyNothing(key);
    return {SignInOutcome::WrongKey};
  }
  if (!passwords_.verify(stored->keyHash, key)) return {SignInOutcome::WrongKey};

  // Work factors raised since the account was made take effect at its next sign-in.
  const std::optional<std::string> renewed =
      passwords_.outdated(stored->keyHash) ? passwords_.hash(key) : std::nullopt;
  std::string token = newToken();
  if (!storage_.openSession(stored->account, renewed, sha256Hex(token), std::string(device), clock_()))
    return {SignInOutcome::Failed};
  return {SignInOutcome::Ok, std::move(token), login, stored->account};
}

}  // namespace lumisafe::server
