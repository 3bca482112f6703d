// Runs one backup of a folder and exits: the test of an interrupted upload kills it part-way.
//
//   backup_once SUPPORT ROOT TEMPORARY HUB_URL PIN

#include "backup/folder_consent.hpp"
#include "backup/folder_library.hpp"
#include "backup/photo_sync.hpp"
#include "common/glib_main_loop.hpp"

#include <thread>

int main(int argc, char** argv) {
  using namespace lumisafe;
  if (argc != 6) return 2;
  const std::filesystem::path support = argv[1];
  const std::filesystem::path root = argv[2];
  auto consent =
      std::make_shared<FolderConsent>(support / "library.json", std::vector<std::filesystem::path>{root});
  consent->record({true, {}});
  auto library = std::make_shared<FolderLibrary>(
      FolderLibraryOptions{support / "library.sqlite", [consent] { return consent->readableRoots(); }, {}});
  auto client = std::make_shared<HubClient>(argv[4], argv[5], "token");
  GLibMainLoop loop;
  PhotoSync sync(
      support / "backup.json", [client] { return client; }, loop, library, consent, nullptr,
      PhotoSyncOptions{argv[3], {}, "Desk"});
  std::thread worker([&] {
    sync.run();
    loop.post([&loop] { loop.quit(); });
  });
  loop.run();
  worker.join();
  return sync.state().uploaded == 1 ? 0 : 1;
}
