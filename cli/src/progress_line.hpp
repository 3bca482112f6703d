#pragma once

#include "backup/backup_state.hpp"
#include "backup/transfer_meter.hpp"
#include "core/restore_state.hpp"

#include <chrono>
#include <cstdint>
#include <string>

namespace lumisafe::cli {

// One line of backup progress for a terminal: a bar of assets done of total, the files and bytes sent, the
// speed of the last seconds and the time left at it. While the hub does not answer, "нет связи" stands in
// for the speed.
std::string progressLine(const BackupState& state, const TransferProgress& transfer, int width = 24);

// The same for a restore: items done of total, the bytes received, the speed and the time left.
std::string progressLine(const RestoreState& state, std::chrono::duration<double> elapsed, int width = 24);

// "1,5 МБ", "820 КБ", "3,2 ГБ": the decimal comma, as the rest of the text is Russian.
std::string humanBytes(double bytes);

}  // namespace lumisafe::cli
