/*
 * Follows a run of uploads and works out progress, speed and stalls. start() opens the run,
 * beginFile() and endFile() enclose a file, beginExchange() and endExchange() a request, and
 * moved() reports that request's counts so far. Bytes on the wire give the speed, while accepted
 * bytes, with those of a file request under way, give the progress. One mutex guards the state,
 * and `tell_` is called after it is released, so a listener can call read().
 */
#include "backup/transfer_meter.hpp"

#include <algorithm>

namespace lumisafe {
namespace {

// Moments closer than this share one sample: a chunk reports its bytes far more often than the speed needs.
constexpr std::chrono::milliseconds kSampleEvery{250};
// A speed measured over less than this says more about the moment than about the link.
constexpr std::chrono::milliseconds kShortestMeasure{1'000};
constexpr std::chrono::milliseconds kTellEvery{1'000};

}  // namespace

TransferMeter::TransferMeter(Options options)
    : stallAfter_(options.stallAfter),
      clock_(std::move(options.now)),
      tell_(std::move(options.tell)) {}

TransferMeter::Clock::time_point TransferMeter::now() const {
  return clock_ ? clock_() : Clock::now();
}

void TransferMeter::start(std::int64_t bytesTotal) {
  const Clock::time_point at = now();
  std::lock_guard lock(mutex_);
  running_ = true;
  total_ = std::max<std::int64_t>(bytesTotal, 0);
  accepted_ = planned_ = fileAccepted_ = wire_ = 0;
  exchanging_ = carriesFile_ = toldStalled_ = false;
  exchangeSent_ = exchangeReceived_ = 0;
  lastMoved_ = lastTold_ = at;
  // A first sample of 0 bytes gives the speed a base to measure from.
  samples_ = {{at, 0}};
}

void TransferMeter::stop() {
  std::lock_guard lock(mutex_);
  // The totals are kept, so read() still gives the last progress until clear() or the next
  // start().
  running_ = false;
  exchanging_ = false;
  toldStalled_ = false;
  samples_.clear();
}

void TransferMeter::clear() {
  std::lock_guard lock(mutex_);
  if (running_) return;
  total_ = accepted_ = 0;
}

void TransferMeter::beginFile(std::int64_t planned) {
  std::lock_guard lock(mutex_);
  planned_ = std::max<std::int64_t>(planned, 0);
  fileAccepted_ = 0;
}

void TransferMeter::endFile(bool whole) {
  std::lock_guard lock(mutex_);
  // With 100 bytes planned and 60 accepted, a whole file adds the other 40 to the accepted bytes,
  // and one given up takes 40 off the total. With 130 accepted, `unsent` is -30 and the total
  // grows by 30.
  const std::int64_t unsent = planned_ - fileAccepted_;
  if (unsent < 0) total_ -= unsent;  // the file grew past what was counted of it
  else if (whole) accepted_ += unsent;
  else total_ -= unsent;
  planned_ = fileAccepted_ = 0;
}

void TransferMeter::accepted(std::int64_t bytes) {
  std::lock_guard lock(mutex_);
  accepted_ += bytes;
  fileAccepted_ += bytes;
}

void TransferMeter::beginExchange(bool carriesFile) {
  const Clock::time_point at = now();
  std::lock_guard lock(mutex_);
  exchanging_ = true;
  carriesFile_ = carriesFile;
  exchangeSent_ = exchangeReceived_ = 0;
  lastMoved_ = at;
}

void TransferMeter::moved(std::int64_t sent, std::int64_t received) {
  const Clock::time_point at = now();
  bool tell = false;
  {
    std::lock_guard lock(mutex_);
    if (!exchanging_ || !running_) return;
    // The counts are running totals of the exchange: reports of 100 and then 250 add 100 and 150
    // to `wire_`. A report without growth leaves `lastMoved_` alone, which is how a silence comes
    // to count as a stall.
    if (sent > exchangeSent_ || received > exchangeReceived_) {
      wire_ += std::max<std::int64_t>(sent - exchangeSent_, 0);
      exchangeSent_ = std::max(sent, exchangeSent_);
      exchangeReceived_ = std::max(received, exchangeReceived_);
      lastMoved_ = at;
      // The trimming below keeps the newest sample at or before the window's start, because
      // readLocked() measures from it.
      if (samples_.empty() || at - samples_.back().first >= kSampleEvery) samples_.emplace_back(at, wire_);
      while (samples_.size() > 1 && samples_[1].first <= at - kWindow) samples_.pop_front();
    }
    const bool stalled = stalledLocked(at);
    // A stall that begins or ends is told at once, other progress at most once a second.
    tell = stalled != toldStalled_ || at - lastTold_ >= kTellEvery;
    if (tell) {
      toldStalled_ = stalled;
      lastTold_ = at;
    }
  }
  if (tell && tell_) tell_();
}

void TransferMeter::endExchange() {
  bool tell = false;
  {
    std::lock_guard lock(mutex_);
    exchanging_ = false;
    exchangeSent_ = exchangeReceived_ = 0;
    tell = toldStalled_;  // the silence is over, one way or another
    toldStalled_ = false;
  }
  if (tell && tell_) tell_();
}

TransferProgress TransferMeter::read() const {
  const Clock::time_point at = now();
  std::lock_guard lock(mutex_);
  return readLocked(at);
}

// Reads shared state without locking, so the caller must hold `mutex_`.
bool TransferMeter::stalledLocked(Clock::time_point now) const {
  return running_ && exchanging_ && now - lastMoved_ >= stallAfter_;
}

TransferProgress TransferMeter::readLocked(Clock::time_point now) const {
  TransferProgress progress;
  progress.bytesTotal = total_;
  // Bytes under way count only during the exchange; endExchange() sets them back to 0, and
  // accepted() adds the ones that last.
  progress.bytesSent = accepted_ + (exchanging_ && carriesFile_ ? exchangeSent_ : 0);
  if (total_ > 0) progress.bytesSent = std::min(progress.bytesSent, total_);
  if (!running_ || samples_.empty()) return progress;

  // From the last sample at or before the window's start, so that a silence brings the speed down to 0.
  auto base = samples_.begin();
  for (auto sample = samples_.begin(); sample != samples_.end() && sample->first <= now - kWindow; ++sample)
    base = sample;
  const auto measured = std::chrono::duration<double>(now - base->first);
  // 2,000,000 bytes over 4 seconds give 500,000 a second; with 1,000,000 still to send, that
  // leaves 2 seconds.
  if (measured >= kShortestMeasure) progress.speed = static_cast<double>(wire_ - base->second) / measured.count();
  progress.stalled = stalledLocked(now);
  if (!progress.stalled && progress.speed > 0 && total_ > 0)
    progress.secondsLeft = static_cast<double>(total_ - progress.bytesSent) / progress.speed;
  return progress;
}

}  // namespace lumisafe
