#include "media_helper.hpp"

#include "helper_process.hpp"
#include "media_channel.hpp"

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

int wholeSeconds(std::chrono::milliseconds time) {
  return static_cast<int>((time.count() + 999) / 1000);
}

}  // namespace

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
  std::optional<MediaReply> reply = ask(std::move(asked));
  return reply ? std::move(reply->picture) : std::nullopt;
}

MediaDate MediaHelper::creationTime(const std::filesystem::path& file,
                                                      MediaType mediaType) {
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
