/*
 * Answers the requests to register, sign in, sign out and describe an account. Registering and
 * signing in share one path: the attempt is charged to the client's address, the JSON body is
 * checked, Accounts does the work, and answerSignIn turns its outcome into a status and a body.
 * Signing out and describing work from the token and account already present in the Call. Each
 * refusal sends its own reply, so a handler just returns after one.
 */
#include "credentials_body.hpp"
#include "hub/crypto.hpp"
#include "http_reply.hpp"
#include "request_log.hpp"
#include "route_table.hpp"
#include "server/chunk_headers.hpp"

#include <optional>

namespace lumisafe::server {
namespace {

// 65,536 bytes, compared before parsing so that an oversized body costs no JSON work.
constexpr std::size_t kMostJsonBody = 64u << 10;
constexpr std::size_t kMostLogin = 254;  // the longest e-mail address
constexpr std::size_t kMostInvite = 128;
constexpr std::size_t kMostDevice = 256;

// The client sends a derived key in place of the password: exactly 64 hex digits, which is 32
// bytes. Capitals are refused, so one key has one spelling.
bool isDerivedKey(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// None for a missing member and for one of another type, so {"login": 5} is treated like a body
// without a login.
std::optional<std::string> stringMember(const Value& body, const char* name) {
  auto found = body.find(name);
  if (found == body.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

}  // namespace

// Gives either checked credentials or the status and text to answer with. The fields are tested in
// a fixed order and the first problem found is the one reported.
std::variant<Credentials, BodyFault> readCredentials(std::string_view text, bool withInvite) {
  if (text.size() > kMostJsonBody) return BodyFault{413, "Слишком большой запрос"};
  const std::optional<Value> body = parseJson(text);
  if (!body || !body->is_object()) return BodyFault{400, "Тело запроса должно быть объектом JSON"};
  const auto login = stringMember(*body, "login");
  const auto key = stringMember(*body, "password");
  const auto invite = stringMember(*body, "invite");
  // The device may be left out, which gives an empty name, but a device that is present and not a
  // string gives none and is refused below.
  const auto device = body->contains("device") ? stringMember(*body, "device") : std::optional<std::string>("");
  const char* problem = nullptr;
  // Each test looks for a value before reading it, and the chain as a whole guarantees that login,
  // key and device are set when they are dereferenced at the end. Lengths are counted in bytes, so
  // a Cyrillic letter takes two.
  if (!login || login->empty() || login->size() > kMostLogin || !isPlainText(*login)) problem = "Неверный логин";
  else if (!key || !isDerivedKey(*key)) problem = "Неверный ключ пароля";
  else if (withInvite && (!invite || invite->size() > kMostInvite)) problem = "Нет ключа регистрации";
  else if (!device || device->size() > kMostDevice || !isPlainText(*device)) problem = "Неверное имя устройства";
  if (problem) return BodyFault{400, problem};
  // Without `withInvite` the invitation was not checked and may be absent, hence the fallback to
  // an empty string; signing in does not use it.
  return Credentials{*login, *key, invite.value_or(""), *device};
}

namespace {

// Reads the body; on a fault answers it and returns none.
std::optional<Credentials> takeCredentials(Call& call, bool withInvite) {
  auto read = server::readCredentials(call.request.body, withInvite);
  if (const auto* fault = std::get_if<BodyFault>(&read)) {
    sendError(call.response, fault->status, fault->text);
    return std::nullopt;
  }
  return std::move(std::get<Credentials>(read));
}

// Every register and login attempt counts against the client's address.
bool admitAttempt(Call& call) {
  // Runs ahead of the body check in both handlers, so malformed requests use up attempts too.
  if (call.hub.addressAttempts.take(call.request.remote_addr)) return true;
  call.response.set_header("Retry-After",
                           std::to_string(call.hub.addressAttempts.retryAfterSeconds(call.request.remote_addr)));
  sendError(call.response, 429, "Слишком много попыток, подождите несколько минут");
  return false;
}

// `created` is the status for success: 201 after registering, 200 after signing in. The "email"
// sent back is the lower-cased login from Accounts, which can differ from what was typed.
void answerSignIn(Call& call, const SignInResult& result, int created) {
  switch (result.outcome) {
    case SignInOutcome::Ok:
      requestNote().account = result.account;
      return sendJson(call.response, created, Value{{"token", result.token}, {"email", result.email}});
    case SignInOutcome::BadInvitation:
      return sendError(call.response, 403, "Неверный ключ регистрации");
    case SignInOutcome::ExpiredInvitation:
      return sendError(call.response, 401, "Код не подошёл или устарел");
    case SignInOutcome::LoginTaken:
      return sendError(call.response, 409, "Такой логин уже занят");
    // Accounts gives this outcome for an unknown login as well as for a wrong key, and the shared
    // reply keeps a client from learning which it was.
    case SignInOutcome::WrongKey:
      return sendError(call.response, 401, "Неверный логин или пароль");
    case SignInOutcome::Failed:
      return sendError(call.response, 500, "Ошибка сервера, попробуйте позже");
  }
}

}  // namespace

void registerAccount(Call& call) {
  if (!admitAttempt(call)) return;
  const std::optional<Credentials> given = takeCredentials(call, true);
  if (!given) return;
  // The login goes on as typed, since create() lower-cases it itself.
  answerSignIn(call, call.hub.accounts.create(given->login, given->key, given->invite, given->device), 201);
}

void signIn(Call& call) {
  if (!admitAttempt(call)) return;
  const std::optional<Credentials> given = takeCredentials(call, false);
  if (!given) return;
  // Guessing one account's password from many addresses is held back per login as well.
  const std::string login = Crypto::lowerCase(given->login);
  // Asked before the key is verified, so an exhausted login gets 429 even with the right key and
  // costs no hashing. The lower-cased login is the counter's key; otherwise "Anna" and "anna"
  // would each have their own allowance.
  if (call.hub.loginFailures.exhausted(login)) {
    call.response.set_header("Retry-After", std::to_string(call.hub.loginFailures.retryAfterSeconds(login)));
    return sendError(call.response, 429, "Слишком много попыток, подождите несколько минут");
  }
  const SignInResult result = call.hub.accounts.signIn(login, given->key, given->device);
  // Only a wrong key uses up the login's allowance; a successful sign-in or a server failure does
  // not.
  if (result.outcome == SignInOutcome::WrongKey) call.hub.loginFailures.take(login);
  answerSignIn(call, result, 200);
}

void signOut(Call& call) {
  if (!call.hub.sessions.end(call.token)) return sendError(call.response, 500, "Ошибка сервера, попробуйте позже");
  sendJson(call.response, 200, Value::object());
}

void describeAccount(Call& call) {
  const AccountTotals totals = call.hub.index.totals(call.account.id);
  // A quota of 0 means no limit, so it is sent as null; a plain 0 would read as no room at all.
  const std::uint64_t quota = call.hub.uploads.space().quota;
  sendJson(call.response, 200,
           Value{{"email", call.account.login},
                 {"photos", totals.photos},
                 {"bytes", totals.bytes},
                 {"quota", quota > 0 ? Value(quota) : Value(nullptr)}});
}

}  // namespace lumisafe::server
