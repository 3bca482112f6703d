/*
 * Turns the state of a backup or a restore into what a person or a script reads: a progress
 * object, a summary object, summary text and an exit status. Each of these four has one overload
 * for BackupState with its RunTally and one for RestoreState, and both sides share the helpers for
 * seconds, failure lists and the closing words. The functions only read their arguments and keep
 * nothing between calls, so they need no order; the caller supplies the elapsed time and says
 * whether the run was interrupted.
 */
#include "run_summary.hpp"

#include "exit_status.hpp"
#include "progress_line.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace lumisafe::cli {
namespace {

// Rounds to whole milliseconds, so that the JSON carries no long tail of digits: 1.23456 becomes
// 1234.56, then 1235, then 1.235.
double seconds(std::chrono::duration<double> elapsed) {
  return std::round(elapsed.count() * 1000) / 1000;
}

// Works for any range whose items have `name` and `reason`, so both kinds of run can use it.
template <class Items>
Value failuresJson(const Items& items) {
  // Starting from an array keeps an empty list as [] in the output; a default Value would be
  // written as null.
  Value failed = Value::array();
  for (const auto& item : items) failed.push_back(Value{{"name", item.name}, {"reason", item.reason}});
  return failed;
}

// Each failed item on a line of its own, so that the user can find it, and how many more there were.
template <class Items>
std::string failuresText(const Items& items, std::int64_t count) {
  std::string text;
  for (const auto& item : items) text += "  " + item.name + ": " + item.reason + "\n";
  // The list may hold fewer items than were counted: with 20 listed and a count of 25 the last
  // line says 5 more. When the list covers the count, that line is left out.
  const auto listed = static_cast<std::int64_t>(items.size());
  if (count > listed) text += "  и ещё " + std::to_string(count - listed) + "\n";
  return text;
}

// Closes the counts line. An error takes precedence over an interruption, and every branch ends in
// a newline, so the failures that follow start on a line of their own.
std::string ending(const std::string& error, bool interrupted) {
  if (!error.empty()) return ". " + error + "\n";
  if (interrupted) return ". Остановлено; следующий запуск продолжит с того же места\n";
  return "\n";
}

}  // namespace

std::string humanDuration(std::chrono::duration<double> elapsed) {
  // A negative duration is shown as zero.
  const double total = std::max(elapsed.count(), 0.0);
  char text[48];
  if (total < 10) {
    std::snprintf(text, sizeof text, "%.1f с", total);
    // Russian writes the decimal mark as a comma. The unit is untouched, since no byte of a
    // Cyrillic letter in UTF-8 equals a full stop.
    for (char* c = text; *c; ++c)
      if (*c == '.') *c = ',';
  } else if (total < 60) {
    // "%.0f" alone would round 59.7 up to "60 с"; with floor it stays "59 с".
    std::snprintf(text, sizeof text, "%.0f с", std::floor(total));
  } else {
    // Fractions are dropped here: 185.9 becomes 185, shown as "3 мин 05 с". From an hour on the
    // seconds go too: 3725 gives hour 1 and 62 % 60 = 2, shown as "1 ч 02 мин".
    const auto whole = static_cast<long>(total);
    if (whole < 3600)
      std::snprintf(text, sizeof text, "%ld мин %02ld с", whole / 60, whole % 60);
    else
      std::snprintf(text, sizeof text, "%ld ч %02ld мин", whole / 3600, whole / 60 % 60);
  }
  return text;
}

// The file counts come from the state, but the skipped, failed and byte counts come from the
// tally. Failures appear only as a number here; their names and reasons wait for the summary.
Value progressJson(const BackupState& state, const RunTally& tally, std::chrono::duration<double> elapsed) {
  return Value{{"event", "progress"},        {"files", state.done},      {"total", state.total},
               {"uploaded", state.uploaded}, {"skipped", tally.skipped}, {"failedCount", tally.failed},
               {"bytes", tally.bytesSent},   {"current", state.current}, {"seconds", seconds(elapsed)}};
}

Value progressJson(const RestoreState& state, std::chrono::duration<double> elapsed) {
  return Value{{"event", "progress"},
               {"files", state.done},
               {"total", state.total},
               {"bytes", state.bytes},
               {"failedCount", state.failedCount},
               {"current", state.current},
               {"seconds", seconds(elapsed)}};
}

// `error` is present even when empty, so a script can read the same keys after every run.
// `failedCount` stands beside the `failed` list because the list may be shorter than the count.
Value summaryJson(const BackupState& state, const RunTally& tally, std::chrono::duration<double> elapsed,
                  bool interrupted) {
  return Value{{"event", "summary"},          {"files", state.done},
               {"total", state.total},        {"uploaded", state.uploaded},
               {"skipped", tally.skipped},    {"bytes", tally.bytesSent},
               {"seconds", seconds(elapsed)}, {"error", state.error},
               {"stopped", interrupted},      {"failed", failuresJson(tally.failures)},
               {"failedCount", tally.failed}, {"notCopied", tally.notCopied},
               {"cutShort", tally.cutShort}};
}

// `done` includes the items that failed, so the restored ones are the difference: 10 done with 2
// failed gives 8.
Value summaryJson(const RestoreState& state, std::chrono::duration<double> elapsed, bool interrupted) {
  return Value{{"event", "summary"},
               {"files", state.done},
               {"total", state.total},
               {"restored", state.done - state.failedCount},
               {"bytes", state.bytes},
               {"seconds", seconds(elapsed)},
               {"error", state.error},
               {"stopped", interrupted},
               {"failed", failuresJson(state.failed)},
               {"failedCount", state.failedCount}};
}

std::string summaryText(const BackupState& state, const RunTally& tally,
                        std::chrono::duration<double> elapsed, bool interrupted) {
  // A run the hub cut short is no finished copy, and says so before anything else.
  std::string text = tally.cutShort ? "Прервано, сервер не отвечает: просмотрено " : "Готово: ";
  text += std::to_string(state.done) + " из " + std::to_string(state.total) + " за " +
          humanDuration(elapsed) + ", отправлено " + std::to_string(state.uploaded) + " (" +
          humanBytes(static_cast<double>(tally.bytesSent)) + ")";
  if (tally.skipped > 0) text += ", пропущено " + std::to_string(tally.skipped);
  // Takes the larger count, so the number shown is never below the failures: 0 not copied and 3
  // failed gives 3. The same number goes to failuresText, which works out from it how many items
  // it did not list.
  const std::int64_t notCopied = std::max(tally.notCopied, tally.failed);
  if (notCopied > 0)
    text += (tally.cutShort ? ", не скопировано " : ", не отправилось ") + std::to_string(notCopied);
  return text + ending(state.error, interrupted) + failuresText(tally.failures, notCopied);
}

std::string summaryText(const RestoreState& state, std::chrono::duration<double> elapsed, bool interrupted) {
  std::string text = "Готово: " + std::to_string(state.done) + " из " + std::to_string(state.total) + " за " +
                     humanDuration(elapsed) + ", скачано " + humanBytes(static_cast<double>(state.bytes));
  if (state.failedCount > 0) text += ", не восстановлено " + std::to_string(state.failedCount);
  return text + ending(state.error, interrupted) + failuresText(state.failed, state.failedCount);
}

// The order of the checks decides: a run that was interrupted after some items failed reports the
// failures, not the stop.
int exitStatus(const BackupState& state, const RunTally& tally, bool interrupted) {
  // A run that met failures carries their message too; only one without any failed as a whole, as did one
  // that gave up before the end (a hub that stopped answering).
  if ((!state.error.empty() && tally.failed == 0) || tally.cutShort ||
      (!interrupted && state.done < state.total))
    return kExitFailed;
  if (tally.failed > 0) return kExitSomeFailed;
  if (interrupted) return kExitStopped;
  return kExitDone;
}

// Unlike for a backup, an error here means failure of the whole run however many items failed.
int exitStatus(const RestoreState& state, bool interrupted) {
  if (!state.error.empty()) return kExitFailed;
  if (state.failedCount > 0) return kExitSomeFailed;
  if (interrupted || state.done < state.total) return kExitStopped;
  return kExitDone;
}

}  // namespace lumisafe::cli
