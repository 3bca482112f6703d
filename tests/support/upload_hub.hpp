#pragma once

#include "support/test_hub.hpp"

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace lumisafe::testing {

// What the hub keeps of one file.
struct StoredFile {
  std::string bytes;  // received so far
  bool complete = false;
  std::string name;  // the headers of the last chunk, as sent
  std::string mime;
  std::string taken;
  std::string device;
  std::optional<std::string> thumbnail;
};

// The hub's side of the upload protocol, on a TestHub: answers the probe from what it holds, accepts a chunk
// only at the offset it expects (409 with its own offset otherwise), checks the content hash of a complete
// file, and keeps thumbnails. Fixed answers set on the TestHub still win over it.
class UploadHub {
 public:
  explicit UploadHub(TestHub& hub);
  UploadHub(const UploadHub&) = delete;
  UploadHub& operator=(const UploadHub&) = delete;

  // Pretends the hub already holds these bytes of a file (all of them: it exists).
  void hold(const std::string& sha, std::string bytes, bool complete);
  // Every chunk from now on is answered 507.
  void outOfSpace(bool full);
  // Runs on the hub's thread as each chunk arrives, before it is stored and answered.
  void onChunk(std::function<void(const RecordedRequest&)> hook);

  std::optional<StoredFile> stored(const std::string& sha) const;
  std::map<std::string, StoredFile> all() const;

 private:
  std::optional<Reply> answer(const RecordedRequest& request);
  Reply chunk(const std::string& sha, const RecordedRequest& request);

  mutable std::mutex mutex_;
  std::map<std::string, StoredFile> files_;
  bool full_ = false;
  std::function<void(const RecordedRequest&)> hook_;
};

// SHA-256 of bytes as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view bytes);

}  // namespace lumisafe::testing
