#include "media_worker.hpp"

#include "media_channel.hpp"
#include "media_dates.hpp"
#include "media_libraries.hpp"
#include "picture_renderer.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <vector>

namespace lumisafe {
namespace {

// For tests of what a broken decoder costs: with LUMISAFE_MEDIA_FAULTS set, a file whose name starts with
// "crash-", "stall-", "spin-" or "hog-" makes this process crash, wait, compute or take memory until one of
// its bounds ends it, as a decoder might on a hostile file.
void actOutFault(const std::filesystem::path& file) {
  static const bool enabled = std::getenv("LUMISAFE_MEDIA_FAULTS") != nullptr;
  if (!enabled) return;
  const std::string name = file.filename().string();
  if (name.starts_with("crash-")) std::abort();
  if (name.starts_with("stall-")) {
    for (int second = 0; second < 3600; ++second) ::sleep(1);
  }
  if (name.starts_with("spin-")) {
    volatile std::uint64_t turns = 0;
    while (turns < (std::uint64_t{1} << 60)) turns = turns + 1;
  }
  if (name.starts_with("hog-")) {
    std::vector<std::unique_ptr<char[]>> taken;
    for (int block = 0; block < 1024; ++block) taken.push_back(std::make_unique<char[]>(64 << 20));
  }
}

// The job's bounds: its own time on the clock, and processor time counted from what the process used so far.
void bound(const MediaRequest& request) {
  ::alarm(static_cast<unsigned>(std::max(1, request.wallSeconds)));
  rusage usage{};
  rlimit processor{};
  if (::getrusage(RUSAGE_SELF, &usage) != 0 || ::getrlimit(RLIMIT_CPU, &processor) != 0) return;
  rlim_t limit = static_cast<rlim_t>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + 1) +
                 static_cast<rlim_t>(std::max(1, request.cpuSeconds));
  if (processor.rlim_max != RLIM_INFINITY) limit = std::min(limit, processor.rlim_max);
  processor.rlim_cur = limit;
  ::setrlimit(RLIMIT_CPU, &processor);
}

MediaReply answer(const MediaRequest& request) {
  actOutFault(request.file);
  MediaReply reply;
  if (request.job == MediaJob::picture) {
    if (request.alsoPicture) {
      const PictureRequest both[] = {request.picture, *request.alsoPicture};
      std::vector<std::optional<std::string>> made = renderPictures(request.file, request.mediaType, both);
      reply.picture = std::move(made[0]);
      reply.alsoPicture = std::move(made[1]);
    } else {
      reply.picture = renderPicture(request.file, request.mediaType, request.picture);
    }
  } else {
    reply.date = request.mediaType == MediaType::video ? videoCreationTime(request.file)
                                                       : imageCreationTime(request.file);
  }
  return reply;
}

}  // namespace

int serveMediaRequests(int channel, std::uint64_t memoryBytes) {
  // A crash leaves no core file behind: it is an answer, not a fault to look into.
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  if (kMediaMemoryBounded && memoryBytes > 0) {
    const rlimit memory{static_cast<rlim_t>(memoryBytes), static_cast<rlim_t>(memoryBytes)};
    ::setrlimit(RLIMIT_DATA, &memory);
  }
  std::signal(SIGALRM, SIG_DFL);
  std::signal(SIGXCPU, SIG_DFL);
  initMediaLibraries();
  for (;;) {
    const std::optional<std::string> frame = receiveFrame(channel);
    if (!frame) return 0;  // the program that started this one is done with it
    const std::optional<MediaRequest> request = decodeRequest(*frame);
    if (!request) return 2;
    bound(*request);
    const MediaReply reply = answer(*request);
    ::alarm(0);
    if (!sendFrame(channel, encodeReply(reply))) return 0;
  }
}

}  // namespace lumisafe
