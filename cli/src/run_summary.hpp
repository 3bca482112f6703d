#pragma once

#include "backup/backup_state.hpp"
#include "backup/photo_sync.hpp"
#include "common/json.hpp"
#include "core/restore_state.hpp"

#include <chrono>
#include <string>

namespace lumisafe::cli {

// What a backup or a restore shows on its way and at its end, for people and for scripts (--json).

// "0,4 с", "12 с", "3 мин 05 с", "1 ч 02 мин".
std::string humanDuration(std::chrono::duration<double> elapsed);

// {"event":"progress",...}: the counts and bytes so far.
Value progressJson(const BackupState& state, const RunTally& tally, std::chrono::duration<double> elapsed);
Value progressJson(const RestoreState& state, std::chrono::duration<double> elapsed);

// {"event":"summary",...}: files, bytes, seconds and the failed items with their reasons.
Value summaryJson(const BackupState& state, const RunTally& tally, std::chrono::duration<double> elapsed,
                  bool interrupted);
Value summaryJson(const RestoreState& state, std::chrono::duration<double> elapsed, bool interrupted);

// The same as lines of text: the counts, bytes and time, then each failed item and why.
std::string summaryText(const BackupState& state, const RunTally& tally,
                        std::chrono::duration<double> elapsed, bool interrupted);
std::string summaryText(const RestoreState& state, std::chrono::duration<double> elapsed, bool interrupted);

// 1 when the run failed as a whole or ended early on its own, 3 when it went through but some items
// failed, 130 when Ctrl+C stopped it, 0 when every item is done.
int exitStatus(const BackupState& state, const RunTally& tally, bool interrupted);
int exitStatus(const RestoreState& state, bool interrupted);

}  // namespace lumisafe::cli
