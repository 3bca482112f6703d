// The backup engine's side of the benchmarks; bench/backup/run times the reference tools and compares.
//
//   backup_bench first-run SUPPORT ROOT TEMP HUB PIN    one full backup; prints seconds
//   backup_bench memory SUPPORT ROOT TEMP HUB PIN       one full backup; prints idle and peak resident MiB
//   backup_bench first-small SUPPORT ROOT TEMP HUB PIN  one first backup, the library listed in it; prints
//                                                       the assets, seconds, and bytes this process caused to
//                                                       be written to disk (write_bytes of /proc/self/io)
//   backup_bench thumbnail FILE COUNT                   COUNT thumbnails of FILE, made as the library makes
//                                                       them (by the media helper); prints seconds in all
//   backup_bench scan SUPPORT ROOT                      prints the first scan's and a rescan's seconds
//   backup_bench known-run SUPPORT ROOT HUB PIN         records every asset as backed up, then prints a
//   rescan's and
//                                                       a run's seconds (best of three)

#include "backup/folder_consent.hpp"
#include "backup/folder_library.hpp"
#include "backup/photo_sync.hpp"
#include "common/glib_main_loop.hpp"
#include "media_helper.hpp"
#include "media_libraries.hpp"
#include "store_file.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>

namespace {

using namespace lumisafe;
using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double processCpu() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The best wall and CPU seconds of three calls.
template <class Work>
std::pair<double, double> bestOfThree(Work work) {
  std::pair<double, double> best{1e9, 1e9};
  for (int i = 0; i < 3; ++i) {
    const auto start = Clock::now();
    const double cpu = processCpu();
    work();
    best.first = std::min(best.first, since(start));
    best.second = std::min(best.second, processCpu() - cpu);
  }
  return best;
}

struct Library {
  std::shared_ptr<FolderConsent> consent;
  std::shared_ptr<FolderLibrary> folders;
};

Library openLibrary(const std::filesystem::path& support, const std::filesystem::path& root) {
  Library library;
  library.consent =
      std::make_shared<FolderConsent>(support / "library.json", std::vector<std::filesystem::path>{root});
  library.consent->record({true, {}});
  auto consent = library.consent;
  library.folders = std::make_shared<FolderLibrary>(
      FolderLibraryOptions{support / "library.sqlite", [consent] { return consent->readableRoots(); }, {}});
  return library;
}

// One run on a worker thread while this thread serves the main loop, as the application does.
double timedRun(PhotoSync& sync, GLibMainLoop& loop) {
  const auto start = Clock::now();
  std::thread worker([&] {
    sync.run();
    loop.post([&loop] { loop.quit(); });
  });
  loop.run();
  worker.join();
  return since(start);
}

long statusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field)) return std::stol(line.substr(std::string(field).size()));
  }
  return -1;
}

int backUp(char** argv, bool memory) {
  const std::filesystem::path support = argv[2];
  Library library = openLibrary(support, argv[3]);
  auto client = std::make_shared<HubClient>(argv[5], argv[6], "token");
  GLibMainLoop loop;
  PhotoSync sync(
      support / "backup.json", [client] { return client; }, loop, library.folders, library.consent, nullptr,
      PhotoSyncOptions{argv[4], {}, "bench"});
  // Idle as a running application is: with the media libraries loaded, which happens at its first listing.
  initMediaLibraries();
  const long idle = statusKiB("VmRSS:");
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak counts from here
  const double seconds = timedRun(sync, loop);
  // A figure of a run that failed is no figure: the caller is told.
  const bool everySent = sync.state().uploaded == sync.state().total;
  if (!everySent) {
    std::fprintf(stderr, "not every asset was sent: %s\n", sync.state().error.c_str());
    for (const FailedAsset& failed : sync.tally().failures)
      std::fprintf(stderr, "  %s: %s\n", failed.name.c_str(), failed.reason.c_str());
  }
  if (memory) {
    std::printf("%.1f %.1f\n", idle / 1024.0, statusKiB("VmHWM:") / 1024.0);
  } else {
    std::printf("%.3f\n", seconds);
  }
  return everySent ? 0 : 1;
}

// Bytes this process has caused to be written to storage so far.
long long writtenBytes() {
  std::ifstream io("/proc/self/io");
  std::string line;
  while (std::getline(io, line)) {
    if (line.starts_with("write_bytes:")) return std::stoll(line.substr(12));
  }
  return -1;
}

int firstSmall(char** argv) {
  const std::filesystem::path support = argv[2];
  const long long writtenBefore = writtenBytes();
  const auto start = Clock::now();
  Library library = openLibrary(support, argv[3]);
  auto client = std::make_shared<HubClient>(argv[5], argv[6], "token");
  GLibMainLoop loop;
  PhotoSync sync(
      support / "backup.json", [client] { return client; }, loop, library.folders, library.consent, nullptr,
      PhotoSyncOptions{argv[4], {}, "bench"});
  timedRun(sync, loop);
  const double seconds = since(start);
  const BackupState state = sync.state();
  if (state.uploaded != state.total || state.total == 0) {
    std::fprintf(stderr, "not every asset was sent: %s\n", state.error.c_str());
    return 1;
  }
  // write_bytes counts a page when it is dirtied, so what the kernel has yet to flush is counted already.
  std::printf("%lld %.3f %lld\n", static_cast<long long>(state.total), seconds,
              writtenBytes() - writtenBefore);
  return 0;
}

int thumbnails(char** argv) {
  const int count = std::stoi(argv[3]);
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    if (!mediaHelper().picture(argv[2], MediaType::image, {480, ContentMode::aspectFill, 80})) return 1;
  }
  std::printf("%.3f\n", since(start));
  return 0;
}

int scan(char** argv) {
  Library library = openLibrary(argv[2], argv[3]);
  auto start = Clock::now();
  const std::size_t first = library.folders->fetchAssets().size();
  const double firstSeconds = since(start);
  const auto rescan = bestOfThree([&] { library.folders->fetchAssets(); });
  std::printf("%zu %.3f %.3f\n", first, firstSeconds, rescan.first);
  return 0;
}

int knownRun(char** argv) {
  const std::filesystem::path support = argv[2];
  Library library = openLibrary(support, argv[3]);
  StoreContents store;
  for (const Asset& asset : library.folders->fetchAssets()) {
    store.known.emplace(assetKey(asset.localIdentifier, asset.modificationDate), std::string(64, '0'));
  }
  saveStore(support / "backup.json", store);
  const auto rescan = bestOfThree([&] { library.folders->fetchAssets(); });
  auto client = std::make_shared<HubClient>(argv[4], argv[5], "token");
  GLibMainLoop loop;
  PhotoSync sync(
      support / "backup.json", [client] { return client; }, loop, library.folders, library.consent, nullptr,
      PhotoSyncOptions{support, {}, "bench"});
  const auto run = bestOfThree([&] { timedRun(sync, loop); });
  if (sync.state().uploaded != 0 || sync.state().done != static_cast<std::int64_t>(store.known.size())) {
    std::fprintf(stderr, "the run did not find everything backed up\n");
    return 1;
  }
  std::printf("%.3f %.3f %.3f %.3f\n", rescan.first, rescan.second, run.first, run.second);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "first-run" && argc == 7) return backUp(argv, false);
  if (command == "memory" && argc == 7) return backUp(argv, true);
  if (command == "first-small" && argc == 7) return firstSmall(argv);
  if (command == "thumbnail" && argc == 4) return thumbnails(argv);
  if (command == "scan" && argc == 4) return scan(argv);
  if (command == "known-run" && argc == 6) return knownRun(argv);
  std::fprintf(stderr, "usage: see the top of backup_bench.cpp\n");
  return 2;
}
