#pragma once

#include <glib.h>

#include <functional>

namespace lumisafe::cli {

// While the object lives, Ctrl+C (SIGINT) calls `stop` on the main loop instead of killing the program, so
// that a run can end between pieces, keep what it has and print its summary.
class InterruptStops {
 public:
  explicit InterruptStops(std::function<void()> stop);
  ~InterruptStops();
  InterruptStops(const InterruptStops&) = delete;
  InterruptStops& operator=(const InterruptStops&) = delete;

  bool interrupted() const { return interrupted_; }

 private:
  static gboolean onSignal(gpointer self);

  std::function<void()> stop_;
  GSource* source_ = nullptr;
  bool interrupted_ = false;
};

}  // namespace lumisafe::cli
