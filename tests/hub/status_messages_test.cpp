/*
 * Checks the table that turns a status, a path and the hub's JSON answer into the message shown to
 * the user. The rows are tried in order and the first match wins, so narrow rows have to stand
 * before general ones.
 */
#include "hub/status_messages.hpp"

#include <gtest/gtest.h>

namespace lumisafe {
namespace {

struct Case {
  int status;
  const char* path;
  const char* answer;
  // nullopt means success. It differs from an empty message: a 500 with {"error":""} is still a
  // failure and yields "".
  std::optional<std::string> message;
};

TEST(StatusMessages, FirstMatchingRowDecides) {
  // For 401 the login path has to match exactly, while other paths need only begin with
  // "/v1/auth". So "/v1/authority" and "/v1/auth/login/" get the code message, and
  // "/V1/auth/login" matches neither.
  const Case cases[] = {
      {200, "/v1/auth/login", "{}", std::nullopt},
      {204, "/x", "", std::nullopt},
      {299, "/x", R"({"error":"ignored"})", std::nullopt},
      {401, "/v1/auth/login", R"({"error":"x"})", "Неверный логин или пароль"},
      {401, "/v1/auth/register", "{}", "Код не подошёл или устарел"},
      {401, "/v1/authority", "{}", "Код не подошёл или устарел"},
      {401, "/v1/auth/login/", "{}", "Код не подошёл или устарел"},
      {401, "/V1/auth/login", "{}", "Нужно войти заново"},
      {401, "/v1/me", "{}", "Нужно войти заново"},
      {403, "/v1/auth/register", R"({"error":"x"})", "Неверный ключ регистрации"},
      {403, "/v1/auth/login", R"({"error":"Доступ закрыт"})", "Доступ закрыт"},
      {403, "/v1/auth/login", "{}", "Сервер ответил 403"},
      {409, "/v1/auth/register", R"({"error":"x"})", "Такой логин уже занят"},
      {409, "/v1/photos/x", "{}", "Такой логин уже занят"},
      {429, "/v1/auth/login", R"({"error":"x"})", "Слишком много попыток, подождите несколько минут"},
      {500, "/v1/auth/login", R"({"error":5})", "Сервер ответил 500"},
      {500, "/v1/auth/login", R"({"error":""})", ""},
      {302, "/v1/me", "[]", "Сервер ответил 302"},
      {0, "/v1/me", "{}", "Сервер ответил 0"},
  };
  for (const Case& c : cases) {
    // Text that does not parse, such as the empty 204 body, is replaced by an empty object. "[]"
    // does parse and is passed on as an array.
    const Value answer = parseJson(c.answer).value_or(Value::object());
    EXPECT_EQ(statusMessage(c.status, c.path, answer), c.message) << c.status << " " << c.path << " " << c.answer;
  }
}

}  // namespace
}  // namespace lumisafe
