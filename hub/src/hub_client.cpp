/*
 * Turns JSON calls, proxied page requests and bulk data into exchanges on a shared connection
 * pool. call, raw and data all go through send, which adds the bearer token, checks the method and
 * headers, and reports status 0 when there is no answer. call turns a failure into a VaultError
 * with the user's message, while raw and data hand the status back. The sign-in methods build on
 * call and return the tokens without storing them, so setToken has to follow before later requests
 * carry one. The token can change while requests run, hence its mutex.
 */
#include "hub/hub_client.hpp"

#include "common/vault_error.hpp"
#include "connection_pool.hpp"
#include "http_token.hpp"
#include "hub/crypto.hpp"
#include "hub/proxy_admission.hpp"
#include "hub/status_messages.hpp"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

namespace lumisafe {
namespace {

// A value with CR, LF or NUL would end the header line early and let the rest inject headers.
bool isHeaderValue(std::string_view value) {
  // The explicit length keeps the NUL in the set; without it the literal would end there.
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace

// A field that is missing or not a string comes back empty rather than as an error.
AccountTokens HubClient::readTokens(const Value& answer) {
  auto text = [&answer](const char* key) {
    auto found = answer.find(key);
    return found != answer.end() && found->is_string() ? found->get<std::string>() : std::string();
  };
  return {text("token"), text("email")};
}

// Broken JSON, or JSON that is not an object, is read as an empty object. The body is parsed
// before the status is judged because the message may come from its "error" field.
Value HubClient::readAnswer(int status, std::string_view path, std::string_view body) {
  std::optional<Value> parsed = parseJson(body);
  Value answer = parsed && parsed->is_object() ? std::move(*parsed) : Value::object();
  if (auto message = statusMessage(status, path, answer)) throw VaultError(std::move(*message));
  return answer;
}

struct HubClient::Exchange {
  int status = 0;
  std::string body;
};

// pool_ is built from pin_ and options_, so the class has to declare those two before it: members
// are initialised in declaration order. Lower-casing the pin lets two spellings of one fingerprint
// share a pool.
HubClient::HubClient(std::string url, std::string fingerprint, std::string token, TransportOptions options)
    : base_(std::move(url)),
      pin_(Crypto::lowerCase(fingerprint)),
      options_(std::move(options)),
      pool_(ConnectionPool::forTrust(pin_, options_.extraAuthorities)),
      token_(std::move(token)) {}

HubClient::~HubClient() = default;

std::string HubClient::token() const {
  std::lock_guard lock(tokenMutex_);
  return token_;
}

void HubClient::setToken(std::string token) {
  std::lock_guard lock(tokenMutex_);
  token_ = std::move(token);
}

// The 0 is the floor rate: bytes moved earn no extra time, so the deadline is fixed.
ExchangeLimits HubClient::jsonLimits() const {
  return {options_.callIdle, options_.callDeadline, 0, options_.callAnswerCap};
}

// With a floor rate the bytes moved extend the deadline: at 1000 bytes a second, 5000 bytes add 5
// seconds.
ExchangeLimits HubClient::dataLimits() const {
  return {options_.dataIdle, options_.dataDeadline, options_.dataFloorRate, options_.dataAnswerCap};
}

// Status 0 stands both for a failed transfer and for a method or header refused here before
// anything is sent. The body, progress and stop arguments are not copied, and need to live only
// until this returns, since perform blocks.
HubClient::Exchange HubClient::send(std::string_view method, std::string_view path, HeaderMap extra,
                                    std::optional<std::string_view> body, const ExchangeLimits& limits,
                                    const ExchangeProgress* progress,
                                    const std::function<bool()>* stop) const {
  // Header names are compared as HTTP does, without regard to case; a later entry replaces an earlier one.
  std::vector<std::pair<std::string, std::string>> headers;
  auto set = [&headers](const std::string& name, std::string value) {
    auto same = std::find_if(headers.begin(), headers.end(), [&name](const auto& header) {
      return strcasecmp(header.first.c_str(), name.c_str()) == 0;
    });
    if (same != headers.end())
      same->second = std::move(value);
    else
      headers.emplace_back(name, std::move(value));
  };
  // Set first, so that an Authorization entry in extra replaces it.
  if (const std::string bearer = token(); !bearer.empty()) set("Authorization", "Bearer " + bearer);
  for (auto& [name, value] : extra) set(name, std::move(value));

  HttpRequest request;
  request.method = method;
  request.url = base_ + std::string(path);
  request.body = body;
  request.limits = limits;
  request.progress = progress;
  request.stop = stop;
  if (!isHttpToken(method)) return {};
  for (const auto& [name, value] : headers) {
    if (!isHttpToken(name) || !isHeaderValue(value)) return {};
    request.headers.push_back(name + ": " + value);
  }
  HttpResponse response = pool_->perform(request);
  return {static_cast<int>(response.status), std::move(response.body)};
}

Value HubClient::call(std::string_view method, std::string_view path,
                      const std::optional<Value>& body) const {
  HeaderMap headers;
  // Owns the text that the request only views, so it has to outlive send.
  std::optional<std::string> encoded;
  if (body) {
    encoded = toJson(*body);
    headers["Content-Type"] = "application/json";
  }
  Exchange exchange = send(method, path, std::move(headers), encoded, jsonLimits());
  // Has to come before readAnswer, which would word this as an answer with status 0.
  if (exchange.status == 0) throw VaultError(std::string(kNoConnection));
  return readAnswer(exchange.status, path, exchange.body);
}

RawAnswer HubClient::raw(std::string_view method, std::string_view path, const Value& body) const {
  // Checked before send, which would attach the account's token to the request.
  if (!admitProxyRequest(method, path)) return {400, Value{{"error", "not allowed"}}};
  HeaderMap headers;
  std::optional<std::string> encoded;
  if (!body.is_null()) {
    headers["Content-Type"] = "application/json";
    if (body.is_object() || body.is_array()) {
      try {
        encoded = toJson(body);
      } catch (const Value::exception&) {
        // Unencodable (invalid UTF-8): sent without a body.
      }
    }
  }
  Exchange exchange = send(method, path, std::move(headers), encoded, jsonLimits());
  if (exchange.status == 0) return {0, Value{{"error", std::string(kNoConnection)}}};
  std::optional<Value> parsed = parseJson(exchange.body);
  if (parsed && (parsed->is_object() || parsed->is_array())) return {exchange.status, std::move(*parsed)};
  return {exchange.status, Value::object()};
}

DataAnswer HubClient::data(std::string_view method, std::string_view path, const HeaderMap& headers,
                           std::optional<std::string_view> body, const ExchangeProgress& progress,
                           const std::function<bool()>& stop) const {
  // An empty std::function is passed as null, because the progress check tests only the pointer
  // and calling an empty one throws.
  Exchange exchange =
      send(method, path, headers, body, dataLimits(), progress ? &progress : nullptr, stop ? &stop : nullptr);
  if (exchange.status == 0) return {};
  return {exchange.status, std::move(exchange.body)};
}

AccountTokens HubClient::registerAccount(const std::string& login, const std::string& password,
                                         const std::string& invite, const std::string& device) const {
  // The password itself is not sent, only the key derived from it. "Anna" and "anna" give the same
  // login and the same key, as authKey lower-cases the login too.
  const Value body = {{"login", Crypto::lowerCase(login)},
                      {"password", Crypto::authKey(login, password)},
                      {"invite", invite},
                      {"device", device}};
  return readTokens(call("POST", "/v1/auth/register", body));
}

AccountTokens HubClient::login(const std::string& login, const std::string& password,
                               const std::string& device) const {
  const Value body = {{"login", Crypto::lowerCase(login)},
                      {"password", Crypto::authKey(login, password)},
                      {"device", device}};
  // statusMessage matches this exact path to word a 401 as a wrong login or password, so the two
  // have to change together.
  return readTokens(call("POST", "/v1/auth/login", body));
}

}  // namespace lumisafe
