#pragma once

#include "common/main_loop.hpp"
#include "core/engine.hpp"

#include <filesystem>
#include <functional>
#include <memory>

namespace lumisafe::cli {

// `lumisafe-cli restore FOLDER`: brings the signed-in account's library back into FOLDER with a progress
// line, then its summary with what could not be restored; with `json`, JSON lines instead (run_summary.hpp).
// Ctrl+C stops between pieces; the next run resumes. `finish` gets the exit status: 0 when every item is in
// place, 1 when the run failed as a whole, 3 when some items failed, 130 when stopped.
void restoreCommand(MainLoop& loop, const std::shared_ptr<Engine>& engine,
                    const std::filesystem::path& folder, int jobs, bool json,
                    std::function<void(int)> finish);

}  // namespace lumisafe::cli
