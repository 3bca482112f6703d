/*
 * Chooses the user's text for a failed answer: first from a fixed table, then from the answer's
 * own "error", and last a general text with the status number. Since the first match wins, rows
 * for one status have to run from the narrowest rule to the widest.
 */
#include "hub/status_messages.hpp"

namespace lumisafe {
namespace {

enum class PathRule { Any, Exactly, StartsWith };

struct Row {
  int status;
  PathRule rule;
  std::string_view path;
  std::string_view message;
};

// The first matching row decides; the answer's own "error" is ignored for these.
constexpr Row kFixedMessages[] = {
    {401, PathRule::Exactly, "/v1/auth/login", "Неверный логин или пароль"},
    {401, PathRule::StartsWith, "/v1/auth", "Код не подошёл или устарел"},
    {401, PathRule::Any, "", "Нужно войти заново"},
    {403, PathRule::Exactly, "/v1/auth/register", "Неверный ключ регистрации"},
    {409, PathRule::Any, "", "Такой логин уже занят"},
    {429, PathRule::Any, "", "Слишком много попыток, подождите несколько минут"},
};

bool matches(const Row& row, int status, std::string_view path) {
  if (row.status != status) return false;
  switch (row.rule) {
    case PathRule::Any: return true;
    case PathRule::Exactly: return path == row.path;
    case PathRule::StartsWith: return path.starts_with(row.path);
  }
  return false;
}

}  // namespace

std::optional<std::string> statusMessage(int status, std::string_view path, const Value& answer) {
  // Redirects count as failures too: a 302 without an "error" ends as "Сервер ответил 302".
  if (status >= 200 && status <= 299) return std::nullopt;
  // A 401 for /v1/auth/register fails the first row and stops at the second; for /v1/me it reaches
  // the third.
  for (const Row& row : kFixedMessages) {
    if (matches(row, status, path)) return std::string(row.message);
  }
  if (answer.is_object()) {
    auto error = answer.find("error");
    if (error != answer.end() && error->is_string()) return error->get<std::string>();
  }
  return "Сервер ответил " + std::to_string(status);
}

}  // namespace lumisafe
