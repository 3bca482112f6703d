#pragma once

#include "server/clock.hpp"
#include "server/invitations.hpp"
#include "server/password_hash.hpp"
#include "server/sessions.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lumisafe::server {

enum class SignInOutcome { Ok, BadInvitation, ExpiredInvitation, LoginTaken, WrongKey, Failed };

struct SignInResult {
  SignInOutcome outcome = SignInOutcome::Failed;
  std::string token;
  std::string email;
  std::int64_t account = 0;
};

struct AccountSummary {
  std::int64_t id = 0;
  std::string login;
  std::int64_t created = 0;
  std::int64_t photos = 0;
  std::int64_t bytes = 0;
  std::int64_t sessions = 0;
};

// Registration with an invitation and sign-in. The login is the account's e-mail address; it is kept in
// the lower case the client derives its key with, so differently typed capitals find the same account.
class Accounts {
 public:
  Accounts(Storage& storage, const Invitations& invitations, const PasswordHash& passwords, Clock clock)
      : storage_(storage), invitations_(invitations), passwords_(passwords), clock_(std::move(clock)) {}

  SignInResult create(std::string_view login, std::string_view key, std::string_view invite,
                      std::string_view device) const;
  SignInResult signIn(std::string_view login, std::string_view key, std::string_view device) const;

 private:
  Storage& storage_;
  const Invitations& invitations_;
  const PasswordHash& passwords_;
  Clock clock_;
};


}  // namespace lumisafe::server
