#include "media_helper.hpp"

#include "helper_process.hpp"
#include "media_channel.hpp"

#include <sys/stat.h>

#include <system_error>
#include <utility>

namespace lumisafe {
namespace {

constexpr const char* kProgramName = "lumisafe-media";
// Idle helpers kept for later calls; more run only while that many calls run at once.
constexpr std::size_t kMostIdle = 4;
// A helper answers this many files, then a fresh one takes over, so that what decoders leak never adds up to
// the memory bound. Starting one loads every decoder and costs about half a second, which a scan of small
// files would feel if it came often.
constexpr int kJobsPerHelper = 10'000;

// Thumbnails made beside the one asked for and kept for their own turn: the hub's and the local one of a file
// are asked for close together while a backup runs beside the window.
constexpr std::size_t kMostKept = 32;

// A file's size and modification time, which every change of its content moves on.
std::optional<std::pair<std::int64_t, std::int64_t>> stampOf(const std::filesystem::path& file) {
  struct stat status {};
  if (::stat(file.c_str(), &status) != 0) return std::nullopt;
  return std::pair{static_cast<std::int64_t>(status.st_size),
                   static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec};
}

int wholeSeconds(std::chrono::milliseconds time) {
  return static_cast<int>((time.count() + 999) / 1000);
}

}  // namespace

struct MediaHelper::Kept {
  std::string file;
  std::pair<std::int64_t, std::int64_t> stamp;
  PictureRequest request;
  std::string jpeg;
};

struct MediaHelper::Helper {
  HelperProcess process;
  int jobs = 0;
};

MediaHelper::MediaHelper(std::filesystem::path program, MediaLimits limits)
    : program_(std::move(program)), limits_(limits) {}

MediaHelper::~MediaHelper() = default;

std::optional<std::string> MediaHelper::picture(const std::filesystem::path& file, MediaType mediaType,
                                                const PictureRequest& request) {
  MediaRequest asked;
  asked.job = MediaJob::picture;
  asked.mediaType = mediaType;
  asked.picture = request;
  asked.file = file.string();
  const bool thumbnail = request == kHubThumbnail || request == kLocalThumbnail;
  const auto stamp = thumbnail ? stampOf(file) : std::nullopt;
  if (!stamp) {
    std::optional<MediaReply> reply = ask(std::move(asked));
    return reply ? std::move(reply->picture) : std::nullopt;
  }
  {
    std::lock_guard lock(mutex_);
    for (auto kept = kept_.begin(); kept != kept_.end(); ++kept) {
      if (kept->file == asked.file && kept->stamp == *stamp && kept->request == request) {
        std::string jpeg = std::move(kept->jpeg);
        kept_.erase(kept);
        return jpeg;
      }
    }
  }
  // The larger is made first and the smaller from it.
  asked.picture = kHubThumbnail;
  asked.alsoPicture = kLocalThumbnail;
  std::optional<MediaReply> reply = ask(asked);
  if (!reply) return std::nullopt;
  const bool hub = request == kHubThumbnail;
  std::optional<std::string>& other = hub ? reply->alsoPicture : reply->picture;
  if (other) {
    const PictureRequest otherRequest = hub ? kLocalThumbnail : kHubThumbnail;
    std::lock_guard lock(mutex_);
    std::erase_if(kept_,
                  [&](const Kept& kept) { return kept.file == asked.file && kept.request == otherRequest; });
    kept_.push_back({asked.file, *stamp, otherRequest, std::move(*other)});
    if (kept_.size() > kMostKept) kept_.pop_front();
  }
  return hub ? std::move(reply->picture) : std::move(reply->alsoPicture);
}

MediaDate MediaHelper::creationTime(const std::filesystem::path& file, MediaType mediaType) {
  MediaRequest asked;
  asked.job = MediaJob::creationTime;
  asked.mediaType = mediaType;
  asked.file = file.string();
  const std::optional<MediaReply> reply = ask(std::move(asked));
  // A file the decoder died on has no date to find: reading it again would only kill another helper.
  return reply ? reply->date : MediaDate{};
}

void MediaHelper::setLimits(const MediaLimits& limits) {
  std::vector<std::unique_ptr<Helper>> ending;
  std::lock_guard lock(mutex_);
  limits_ = limits;
  ending.swap(idle_);
}

int MediaHelper::started() const {
  std::lock_guard lock(mutex_);
  return started_;
}

std::optional<MediaReply> MediaHelper::ask(MediaRequest request) {
  MediaLimits limits;
  {
    std::lock_guard lock(mutex_);
    limits = limits_;
  }
  request.cpuSeconds = limits.cpuSeconds;
  // The helper's own alarm is the last resort, for when nobody is left to wait for it: ours comes first.
  request.wallSeconds = wholeSeconds(limits.wall) + 2;
  const std::string frame = encodeRequest(request);
  // A helper kept idle may have gone meanwhile (killed from outside): its request cannot be sent, and a fresh
  // one is asked instead. Once a request is sent, whatever ends the helper is the file's doing.
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::unique_ptr<Helper> helper = take(limits);
    if (!helper) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + limits.wall;
    if (!sendFrame(helper->process.channel(), frame)) {
      if (helper->jobs > 0) continue;
      return std::nullopt;
    }
    const std::optional<std::string> body = receiveFrame(helper->process.channel(), deadline);
    std::optional<MediaReply> reply = body ? decodeReply(*body) : std::nullopt;
    if (!reply) return std::nullopt;  // the helper goes with its handle: killed and reaped
    ++helper->jobs;
    giveBack(std::move(helper));
    return reply;
  }
  return std::nullopt;
}

std::unique_ptr<MediaHelper::Helper> MediaHelper::take(const MediaLimits& limits) {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      std::unique_ptr<Helper> helper = std::move(idle_.back());
      idle_.pop_back();
      return helper;
    }
  }
  std::optional<HelperProcess> process = HelperProcess::start(program_, {std::to_string(limits.memoryBytes)});
  if (!process) return nullptr;
  {
    std::lock_guard lock(mutex_);
    ++started_;
  }
  return std::make_unique<Helper>(Helper{std::move(*process), 0});
}

void MediaHelper::giveBack(std::unique_ptr<Helper> helper) {
  if (helper->jobs < kJobsPerHelper) {
    std::lock_guard lock(mutex_);
    if (idle_.size() < kMostIdle) idle_.push_back(std::move(helper));
  }
  // One not kept ends here, outside the lock: ending it waits for the process.
}

MediaHelper& mediaHelper() {
  static MediaHelper shared([] {
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
    const std::filesystem::path installed = folder / "../libexec/lumisafe" / kProgramName;
    if (!std::filesystem::exists(folder / kProgramName, error) && std::filesystem::exists(installed, error))
      return installed;
    return folder / kProgramName;
  }());
  return shared;
}

}  // namespace lumisafe
