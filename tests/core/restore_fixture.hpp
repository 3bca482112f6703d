#pragma once

#include "common/content_hash.hpp"
#include "core/restore.hpp"
#include "support/sandbox.hpp"
#include "support/test_hub.hpp"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lumisafe::testing {

inline std::string sha256(std::string_view bytes) {
  Sha256 hash;
  hash.update(bytes);
  return hash.finish();
}

// Bytes of a given size, different for each seed.
inline std::string photoBytes(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  std::uint32_t state = seed * 2654435761u + 1;
  for (char& c : bytes) {
    state = state * 1664525u + 1013904223u;
    c = static_cast<char>(state >> 24);
  }
  return bytes;
}

struct HubPhoto {
  std::string name;
  std::int64_t taken = 0;
  std::string bytes;
  std::string sha = sha256(bytes);
  // Listed as "takenOffset" when set; an integer beyond any zone stands for a hub's wrong one.
  std::optional<std::int64_t> takenOffset;
};

// One answer the library hub gave for an original.
struct Served {
  std::string sha;
  std::string range;  // the Range header as sent, empty when none
  int status = 0;
  std::size_t bytes = 0;
};

// A hub that holds a library the way the real one lists and serves it: the listing in pages of `pageSize`
// with an opaque cursor, originals whole or by Range (206). `fault` answers first when it has an answer.
class LibraryHub {
 public:
  std::function<std::optional<Reply>(const RecordedRequest&)> fault;
  std::size_t pageSize = 2;

  LibraryHub() {
    hub.handle([this](const RecordedRequest& request) { return answer(request); });
  }

  void add(HubPhoto photo) {
    std::lock_guard lock(mutex_);
    photos_.push_back(std::move(photo));
  }

  std::vector<Served> served() const {
    std::lock_guard lock(mutex_);
    return served_;
  }
  std::size_t bytesServed() const {
    std::size_t total = 0;
    for (const Served& one : served()) total += one.bytes;
    return total;
  }
  void clearServed() {
    std::lock_guard lock(mutex_);
    served_.clear();
  }
  int mostAtOnce() const {
    std::lock_guard lock(mutex_);
    return mostAtOnce_;
  }

  std::shared_ptr<HubClient> client() const {
    return std::make_shared<HubClient>(hub.url(), testCertificates().selfSigned.leafFingerprint, "t0k");
  }

  TestHub hub;

 private:
  std::optional<Reply> answer(const RecordedRequest& request) {
    if (fault) {
      if (auto reply = fault(request)) return reply;
    }
    if (request.method == "GET" && request.target.starts_with("/v1/photos?")) return page(request.target);
    const std::string prefix = "/v1/photos/";
    if (request.method == "GET" && request.target.starts_with(prefix)) return original(request);
    return std::nullopt;
  }

  Reply page(const std::string& target) {
    std::lock_guard lock(mutex_);
    std::size_t from = 0;
    if (auto at = target.find("cursor=p"); at != std::string::npos) {
      std::from_chars(target.data() + at + 8, target.data() + target.size(), from);
    }
    Value items = Value::array();
    for (std::size_t i = from; i < std::min(photos_.size(), from + pageSize); ++i) {
      const HubPhoto& photo = photos_[i];
      items.push_back({{"sha", photo.sha},
                       {"name", photo.name},
                       {"mime", "image/jpeg"},
                       {"taken", photo.taken},
                       {"size", photo.bytes.size()},
                       {"device", "Ноутбук"},
                       {"added", 1}});
      if (photo.takenOffset) items.back()["takenOffset"] = *photo.takenOffset;
    }
    const std::size_t next = from + pageSize;
    return {200, toJson({{"items", items},
                         {"next", next < photos_.size() ? Value("p" + std::to_string(next)) : Value()}})};
  }

  std::optional<Reply> original(const RecordedRequest& request) {
    const std::string sha = request.target.substr(std::string("/v1/photos/").size());
    std::unique_lock lock(mutex_);
    auto photo =
        std::find_if(photos_.begin(), photos_.end(), [&](const HubPhoto& p) { return p.sha == sha; });
    if (photo == photos_.end()) return std::nullopt;
    const std::string bytes = photo->bytes;
    ++atOnce_;
    mostAtOnce_ = std::max(mostAtOnce_, atOnce_);
    // The first downloads wait, for a bounded time, until `gather` of them are here, so that downloads that can
    // run side by side show as such however slowly the client gets between them. One that is never joined
    // goes on when the wait runs out.
    if (!gathered_) {
      arrived_.notify_all();
      arrived_.wait_for(lock, std::chrono::seconds(5), [&] { return gathered_ || atOnce_ >= gather; });
      gathered_ = true;
      arrived_.notify_all();
    }
    lock.unlock();

    Reply reply{200, bytes, "image/jpeg"};
    const std::string range = request.header("Range");
    std::size_t first = 0, last = 0;
    if (std::sscanf(range.c_str(), "bytes=%zu-%zu", &first, &last) == 2) {
      last = std::min(last, bytes.size() - 1);
      reply = {206, bytes.substr(first, last - first + 1), "image/jpeg"};
    }
    // Held while counted, so that downloads running together show as such.
    std::this_thread::sleep_for(pieceDelay);
    lock.lock();
    --atOnce_;
    served_.push_back({sha, range, reply.status, reply.body.size()});
    return reply;
  }

 public:
  std::chrono::milliseconds pieceDelay{0};
  int gather = 1;

 private:
  mutable std::mutex mutex_;
  std::vector<HubPhoto> photos_;
  std::vector<Served> served_;
  int atOnce_ = 0;
  int mostAtOnce_ = 0;
  bool gathered_ = false;
  std::condition_variable arrived_;
};

}  // namespace lumisafe::testing
