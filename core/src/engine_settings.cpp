/*
 * Gathers what the backup, the restore, the account and the preferences hold into one nested JSON
 * value, and takes in the few settings that can be changed by key. snapshot() only reads: it
 * copies each part's state first and then builds the value from the copies. The setters write to
 * the preference store before they call update(), so whoever is told of the change and takes a new
 * snapshot finds the new value in it.
 */
#include "core/engine.hpp"

namespace lumisafe {

namespace {

// The last run's failed assets, each with its name and the reason.
Value failuresOf(const RunTally& tally) {
  // Made an array from the start, so a run without failures gives an empty list and not null.
  Value failed = Value::array();
  for (const FailedAsset& asset : tally.failures)
    failed.push_back(Value{{"name", asset.name}, {"reason", asset.reason}});
  return failed;
}

Value restoreFailures(const RestoreState& state) {
  Value failed = Value::array();
  for (const RestoreFailure& item : state.failed)
    failed.push_back(Value{{"name", item.name}, {"reason", item.reason}});
  return failed;
}

Value foldersOf(const std::vector<std::filesystem::path>& folders) {
  Value list = Value::array();
  for (const auto& folder : folders) list.push_back(folder.string());
  return list;
}

}  // namespace

// Each part is copied by a call of its own, so during a run two parts may be moments apart. What
// is unknown is written as null (account, hub, secondsLeft), and an accent or theme without a
// value as an empty string, so the keys are the same in each snapshot. `waitingForHub` holds both
// while the timer for the next question is pending and while a question is out.
Value Engine::snapshot() const {
  const BackupState state = sync_->state();
  const RunTally tally = sync_->tally();
  const TransferProgress transfer = sync_->transfer();
  const ScanProgress scan = sync_->scan();
  const RestoreState restore = restore_->state();
  const auto signedIn = account();
  const auto hubSet = hubConfig();
  return Value{
      {"platform", "linux"},
      {"account", signedIn ? Value(*signedIn) : Value(nullptr)},
      {"hubReady", hubSet.has_value()},
      {"hub", hubSet ? Value{{"url", hubSet->url}, {"fingerprint", hubSet->fingerprint}} : Value(nullptr)},
      {"folders", foldersOf(folders())},
      {"permission", sync_->permission()},
      {"backup",
       {{"enabled", defaults_->boolean("enabled").value_or(true)},
        {"running", state.running},
        {"total", state.total},
        {"done", state.done},
        {"uploaded", state.uploaded},
        {"current", state.current},
        {"last", sync_->lastRun()},
        {"hubCheckedAt", sync_->hubCheckedAt()},
        {"error", state.error},
        {"failed", failuresOf(tally)},
        {"failedCount", tally.failed},
        {"bytesSent", transfer.bytesSent},
        {"bytesTotal", transfer.bytesTotal},
        {"speed", transfer.speed},
        {"secondsLeft", transfer.secondsLeft ? Value(*transfer.secondsLeft) : Value(nullptr)},
        {"stalled", transfer.stalled},
        {"notCopied", tally.notCopied},
        {"cutShort", tally.cutShort},
        {"waitingForHub", hubWatch_.timer.has_value() || hubWatch_.asking},
        {"scanning", scan.scanning},
        {"scanFound", scan.found},
        {"scanToRead", scan.toRead},
        {"scanRead", scan.read},
        {"wifiOnly", false},
        {"charging", false}}},
      {"restore",
       {{"running", restore.running},
        {"total", restore.total},
        {"done", restore.done},
        {"bytes", restore.bytes},
        {"current", restore.current},
        {"error", restore.error},
        {"folder", restore.folder},
        {"failed", restoreFailures(restore)},
        {"failedCount", restore.failedCount}}},
      {"settings",
       {{"accent", defaults_->string("accent").value_or("")},
        {"theme", defaults_->string("theme").value_or("")}}},
  };
}

// Another key is dropped without a notice to listeners; the text itself is not checked against a
// list of accents or themes.
void Engine::set(const std::string& key, const Value& value) {
  if (key != "accent" && key != "theme") return;
  // Anything but a string brings the registered fallback back.
  if (value.is_string()) defaults_->set(key, value);
  else defaults_->remove(key);
  update();
}

void Engine::setBackup(const std::string& key, const Value& value) {
  if (key == "enabled") {
    // Anything but a boolean is stored as true, which is also what a missing value counts as.
    defaults_->set(key, value.is_boolean() ? value : Value(true));
    // Compares the value as it was given: null is stored as true above but starts no run here. The
    // store comes first because autoBackup() reads the preference again and would otherwise still
    // see the old one.
    if (value == Value(true)) autoBackup();
  }
  update();
}

}  // namespace lumisafe
