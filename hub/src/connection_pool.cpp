#include "connection_pool.hpp"

#include "server_trust.hpp"

#include <openssl/ssl.h>

#include <cstdint>
#include <map>

namespace lumisafe {
namespace {

constexpr std::size_t kMaxIdleHandles = 8;
constexpr long kLargeBody = 1 << 20;

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CURLcode installPinCheck(CURL*, void* sslContext, void* pin) {
  SSL_CTX_set_cert_verify_callback(static_cast<SSL_CTX*>(sslContext), verifyPinnedCertificate, pin);
  return CURLE_OK;
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

bool hasHeader(const std::vector<std::string>& lines, std::string_view name) {
  for (const auto& line : lines) {
    if (line.size() > name.size() && line[name.size()] == ':' &&
        strncasecmp(line.data(), name.data(), name.size()) == 0)
      return true;
  }
  return false;
}

}  // namespace

// One exchange under way: where the answer goes and when to give up.
struct ConnectionPool::Transfer {
  std::string* body;
  ExchangeLimits limits;
  const ExchangeProgress* watcher = nullptr;
  const std::function<bool()>* stop = nullptr;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();

  // Stops at the first byte past the cap rather than holding the rest first.
  static size_t collect(char* data, size_t size, size_t count, void* self) {
    auto* transfer = static_cast<Transfer*>(self);
    const size_t length = size * count;
    if (transfer->body->size() + length > transfer->limits.answerCap) return 0;
    transfer->body->append(data, length);
    return length;
  }

  // Non-zero ends the exchange: it has used its time and the time the bytes moved so far earned it.
  static int progress(void* self, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
    const auto* transfer = static_cast<const Transfer*>(self);
    if (transfer->watcher) (*transfer->watcher)(sent, received);
    if (transfer->stop && (*transfer->stop)()) return 1;
    if (transfer->limits.floorRate == 0) return 0;
    const auto moved = static_cast<std::uint64_t>(received + sent);
    const std::chrono::milliseconds allowed =
        transfer->limits.deadline + std::chrono::milliseconds(moved * 1000 / transfer->limits.floorRate);
    return std::chrono::steady_clock::now() - transfer->started > allowed ? 1 : 0;
  }
};

std::shared_ptr<ConnectionPool> ConnectionPool::forTrust(const std::string& pin, const std::string& authorities) {
  // Pools live for the process: a deployment has one hub, so there are one or two of them.
  static std::mutex mutex;
  static auto* pools = new std::map<std::pair<std::string, std::string>, std::shared_ptr<ConnectionPool>>();
  std::lock_guard lock(mutex);
  auto& pool = (*pools)[{pin, authorities}];
  if (!pool) pool = std::make_shared<ConnectionPool>(pin, authorities);
  return pool;
}

ConnectionPool::ConnectionPool(std::string pin, std::string authorities)
    : pin_(std::move(pin)), authorities_(std::move(authorities)) {
  globalInit();
  share_.reset(curl_share_init());
  curl_share_setopt(share_.get(), CURLSHOPT_USERDATA, this);
  curl_share_setopt(share_.get(), CURLSHOPT_LOCKFUNC,
                    +[](CURL*, curl_lock_data data, curl_lock_access, void* self) {
                      static_cast<ConnectionPool*>(self)->locks_.at(data).lock();
                    });
  curl_share_setopt(share_.get(), CURLSHOPT_UNLOCKFUNC, +[](CURL*, curl_lock_data data, void* self) {
    static_cast<ConnectionPool*>(self)->locks_.at(data).unlock();
  });
  curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  // A resumed TLS session skips the certificate callback, so with a pin every connection verifies afresh.
  if (pin_.empty()) curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

ConnectionPool::~ConnectionPool() {
  idle_.clear();
  share_.reset();
}

ConnectionPool::Easy ConnectionPool::borrow() {
  {
    std::lock_guard lock(idleMutex_);
    if (!idle_.empty()) {
      Easy handle = std::move(idle_.back());
      idle_.pop_back();
      return handle;
    }
  }
  return Easy(curl_easy_init());
}

void ConnectionPool::giveBack(Easy handle) {
  std::lock_guard lock(idleMutex_);
  if (idle_.size() < kMaxIdleHandles) idle_.push_back(std::move(handle));
}

void ConnectionPool::configure(CURL* handle, const HttpRequest& request, curl_slist* headers,
                               Transfer* transfer) {
  curl_easy_reset(handle);
  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(handle, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_SHARE, share_.get());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect is answered as it stands, never followed: following one would send the request, its body
  // (a sign-in's key) and its token to wherever the answer points.
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  // The idle limit: the exchange fails when no byte has moved for this long.
  const ExchangeLimits& limits = request.limits;
  const long idle = static_cast<long>(limits.idle.count());
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, idle);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, idle);
  // The deadline: fixed, or the most a floor-rate exchange of the longest allowed answer may take, with the
  // progress check holding a slow one to the rate.
  std::chrono::milliseconds longest = limits.deadline;
  if (limits.floorRate > 0) {
    const std::uint64_t most = request.body.value_or(std::string_view()).size() + limits.answerCap;
    longest += std::chrono::milliseconds(most * 1000 / limits.floorRate);
  }
  if (limits.floorRate > 0 || request.progress || request.stop) {
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, Transfer::progress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, transfer);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  }
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(longest.count()));
  // An answer that announces more than the cap is refused before its body; one that does not, at the cap.
  curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.answerCap));
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, Transfer::collect);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, transfer);
  if (!pin_.empty()) {
    // The pin alone decides: no authority, validity or host-name test of our own.
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, installPinCheck);
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, const_cast<std::string*>(&pin_));
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(handle, CURLOPT_SSL_SESSIONID_CACHE, 0L);
  } else if (!authorities_.empty()) {
    curl_easy_setopt(handle, CURLOPT_CAINFO, authorities_.c_str());
    curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
  }

  if (request.method == "HEAD") {
    curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
  } else if ((request.method != "GET" || request.body) && request.method != "POST") {
    // POST is libcurl's own method for a body.
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, std::string(request.method).c_str());  // libcurl copies it
  }
  if (request.body || (request.method != "GET" && request.method != "HEAD")) {
    // Methods other than GET always carry a length, zero when there is no body.
    const std::string_view body = request.body.value_or(std::string_view());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    // Never null: libcurl would then read the body from standard input.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.empty() ? "" : body.data());
    // libcurl copies a large body into its upload buffer piece by piece, and sends and polls once a piece;
    // pieces of a megabyte rather than its default 64 KiB take a 4 MiB chunk out in four rounds.
    if (body.size() > static_cast<std::size_t>(kLargeBody))
      curl_easy_setopt(handle, CURLOPT_UPLOAD_BUFFERSIZE, kLargeBody);
  }
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
}

HttpResponse ConnectionPool::perform(const HttpRequest& request) {
  Easy handle = borrow();
  if (!handle) return {};

  std::unique_ptr<curl_slist, SlistDeleter> headers;
  auto add = [&headers](const std::string& line) {
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (grown) {
      headers.release();
      headers.reset(grown);
    }
  };
  for (const auto& line : request.headers) add(line);
  // libcurl's own additions that the hub must not see: a form content type and a 100-continue pause.
  if (!hasHeader(request.headers, "Content-Type")) add("Content-Type:");
  add("Expect:");

  HttpResponse response;
  Transfer transfer{&response.body, request.limits, request.progress, request.stop};
  configure(handle.get(), request, headers.get(), &transfer);
  const CURLcode code = curl_easy_perform(handle.get());
  long status = 0;
  if (code == CURLE_OK) curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &status);
  if (code != CURLE_OK || status == 0) response = {};
  else response.status = status;
  giveBack(std::move(handle));
  return response;
}

}  // namespace lumisafe
