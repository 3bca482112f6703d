#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace lumisafe {

// How the bytes of a backup run are moving, as a person reads them.
struct TransferProgress {
  std::int64_t bytesSent = 0;   // of bytesTotal: what the hub holds of this run's files, the file going up included
  std::int64_t bytesTotal = 0;  // of the files the run has to send; 0 while unknown
  double speed = 0;             // bytes a second over the last few seconds
  std::optional<double> secondsLeft;  // at that speed; none when there is no telling
  bool stalled = false;               // a request of the run has moved nothing for a while
  friend bool operator==(const TransferProgress&, const TransferProgress&) = default;
};

// A request that moves no byte for this long means the hub stopped answering, as far as the user can tell.
inline constexpr std::chrono::milliseconds kTransferStallAfter{15'000};

struct TransferMeterOptions {
  std::chrono::milliseconds stallAfter = kTransferStallAfter;
  std::function<std::chrono::steady_clock::time_point()> now;  // empty: the steady clock
  // Called, outside the meter's lock, about once a second while a request goes and whenever it stalls.
  std::function<void()> tell;
};

// Counts the bytes of one run as they go up, and tells a hub that went silent from one that is slow. The run
// calls it from its thread; readers from any thread.
//
// A file counted in the total either ends up whole on the hub (what it already held counts as sent) or
// leaves the total with what was not sent of it, so that the bytes sent end at the total.
class TransferMeter {
 public:
  using Clock = std::chrono::steady_clock;
  // The speed is that of the last few seconds: the whole run's average would hide a hub that slowed down.
  static constexpr std::chrono::milliseconds kWindow{8'000};

  using Options = TransferMeterOptions;
  explicit TransferMeter(Options options = {});
  TransferMeter(const TransferMeter&) = delete;
  TransferMeter& operator=(const TransferMeter&) = delete;

  // A new run, with the bytes of the files it has to send.
  void start(std::int64_t bytesTotal);
  // The run is over: nothing more moves, and nothing is stalled.
  void stop();
  // Forgets the last run's bytes; a run going keeps them.
  void clear();

  // One file of the total: `planned` bytes of it were counted; `whole` at its end when the hub holds it all.
  void beginFile(std::int64_t planned);
  void endFile(bool whole);
  // Bytes of the file the hub accepted.
  void accepted(std::int64_t bytes);

  // One request: its body is part of the file going up or not, then the bytes it moved so far, then its end.
  void beginExchange(bool carriesFile);
  void moved(std::int64_t sent, std::int64_t received);
  void endExchange();

  TransferProgress read() const;

 private:
  Clock::time_point now() const;
  TransferProgress readLocked(Clock::time_point now) const;
  bool stalledLocked(Clock::time_point now) const;

  const std::chrono::milliseconds stallAfter_;
  const std::function<Clock::time_point()> clock_;
  const std::function<void()> tell_;

  mutable std::mutex mutex_;
  bool running_ = false;
  std::int64_t total_ = 0;
  std::int64_t accepted_ = 0;
  std::int64_t planned_ = 0;       // of the file going up
  std::int64_t fileAccepted_ = 0;  // of it, so far
  std::int64_t wire_ = 0;          // bytes sent in all the run's requests: the speed's measure
  // The request going, if one is.
  bool exchanging_ = false;
  bool carriesFile_ = false;
  std::int64_t exchangeSent_ = 0;
  std::int64_t exchangeReceived_ = 0;
  Clock::time_point lastMoved_;
  Clock::time_point lastTold_;
  bool toldStalled_ = false;
  std::deque<std::pair<Clock::time_point, std::int64_t>> samples_;  // wire_ at moments of the window
};

}  // namespace lumisafe
