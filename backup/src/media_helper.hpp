#pragma once

#include "backup/photo_library.hpp"
#include "media_dates.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lumisafe {

class HelperProcess;
struct MediaReply;
struct MediaRequest;

// What one file may cost the helper that decodes it.
struct MediaLimits {
  std::chrono::milliseconds wall{30'000};
  int cpuSeconds = 20;
  std::uint64_t memoryBytes = std::uint64_t{2} << 30;  // for the helper process as a whole
};

// Thumbnails and creation dates of library files, made by the media helper program (lumisafe-media) in
// processes apart from this one: a library is untrusted input, and a decoder that crashes, hangs or takes
// memory without end on one file costs that file its answer (none), never this process. Helpers are started
// as needed, one per call running at the same moment, kept for the next calls, and replaced after a failure
// or after many files. All calls block and may run on several threads at once.
class MediaHelper {
 public:
  explicit MediaHelper(std::filesystem::path program, MediaLimits limits = {});
  ~MediaHelper();
  MediaHelper(const MediaHelper&) = delete;
  MediaHelper& operator=(const MediaHelper&) = delete;

  // As renderPicture. Asked for the hub's or the local thumbnail, it makes both from one decode and keeps the
  // other for a while, for when it is asked for next.
  std::optional<std::string> picture(const std::filesystem::path& file, MediaType mediaType,
                                     const PictureRequest& request);
  // As imageCreationTime or videoCreationTime, by the media type.
  MediaDate creationTime(const std::filesystem::path& file, MediaType mediaType);

  // For the calls made from now on: the helpers kept idle are let go, so that fresh ones start with the new
  // memory bound (and this process's environment as it is now). Calls under way keep their own.
  void setLimits(const MediaLimits& limits);
  // How many helper processes were started so far.
  int started() const;

 private:
  struct Helper;
  std::optional<MediaReply> ask(MediaRequest request);
  std::unique_ptr<Helper> take(const MediaLimits& limits);
  void giveBack(std::unique_ptr<Helper> helper);

  const std::filesystem::path program_;
  mutable std::mutex mutex_;
  MediaLimits limits_;
  std::vector<std::unique_ptr<Helper>> idle_;
  int started_ = 0;
  struct Kept;
  std::deque<Kept> kept_;  // thumbnails made beside the one asked for, oldest first
};

// The helper installed with the running program: beside it, as in a build tree, or in ../libexec/lumisafe.
// One for the whole process.
MediaHelper& mediaHelper();

}  // namespace lumisafe
