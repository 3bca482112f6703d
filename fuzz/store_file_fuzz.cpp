// The backup store file (backup.json in the support folder) as it lies on disk, however it got there.

#include "common/files.hpp"
#include "fuzz_check.hpp"
#include "store_file.hpp"

#include <cmath>

using namespace lumisafe;
using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::filesystem::path file = fuzz::scratchFolder() / "backup.json";
  require(replaceFileAtomically(file, fuzz::text(data, size)), "cannot write the store file");
  const StoreContents loaded = loadStore(file);

  // The end of every run writes back what was loaded: it must load again the same, or the next run would
  // upload everything anew.
  require(saveStore(file, loaded), "what was loaded cannot be saved");
  const StoreContents again = loadStore(file);
  require(again.known == loaded.known, "the known assets change on saving");
  if (std::isfinite(loaded.lastRun))
    require(again.lastRun == loaded.lastRun, "the last run changes on saving");
  return 0;
}
