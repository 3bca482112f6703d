#include "restore_command.hpp"

#include "progress_line.hpp"

#include <glib-unix.h>
#include <glib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <iostream>

namespace lumisafe::cli {
namespace {

using namespace std::chrono_literals;

// SIGINT asks the restore to stop instead of killing the program, for as long as the object lives.
class InterruptStops {
 public:
  explicit InterruptStops(std::shared_ptr<Restore> restore) : restore_(std::move(restore)) {
    source_ = g_unix_signal_source_new(SIGINT);
    g_source_set_callback(source_, &InterruptStops::onSignal, this, nullptr);
    GMainContext* context = g_main_context_ref_thread_default();
    g_source_attach(source_, context);
    g_main_context_unref(context);
  }
  ~InterruptStops() {
    g_source_destroy(source_);
    g_source_unref(source_);
  }
  InterruptStops(const InterruptStops&) = delete;
  InterruptStops& operator=(const InterruptStops&) = delete;

  bool interrupted() const { return interrupted_; }

 private:
  static gboolean onSignal(gpointer self) {
    auto* me = static_cast<InterruptStops*>(self);
    me->interrupted_ = true;
    me->restore_->stop();
    return G_SOURCE_CONTINUE;
  }

  std::shared_ptr<Restore> restore_;
  GSource* source_ = nullptr;
  bool interrupted_ = false;
};

void printSummary(const RestoreState& state, bool interrupted) {
  std::cout << "Готово: " << state.done << " из " << state.total << ", скачано "
            << humanBytes(static_cast<double>(state.bytes));
  if (state.failedCount > 0) std::cout << ", не восстановлено " << state.failedCount;
  if (!state.error.empty())
    std::cout << ". " << state.error;
  else if (interrupted)
    std::cout << ". Остановлено; следующий запуск продолжит с того же места";
  std::cout << "\n";
  // The names of what failed and why, so that the user can look for them on the hub.
  for (const RestoreFailure& item : state.failed)
    std::cout << "  " << item.name << ": " << item.reason << "\n";
  if (state.failedCount > static_cast<std::int64_t>(state.failed.size()))
    std::cout << "  и ещё " << state.failedCount - static_cast<std::int64_t>(state.failed.size()) << "\n";
  std::cout << std::flush;
}

int exitStatus(const RestoreState& state, bool interrupted) {
  if (!state.error.empty()) return 1;
  if (state.failedCount > 0) return 3;
  if (interrupted || state.done < state.total) return 130;
  return 0;
}

}  // namespace

void restoreCommand(MainLoop& loop, const std::shared_ptr<Engine>& engine,
                    const std::filesystem::path& folder, int jobs, std::function<void(int)> finish) {
  auto restore = engine->restoreHandle();
  auto interrupt = std::make_shared<InterruptStops>(restore);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  // run() blocks for the whole restore; its downloads go on threads of its own.
  engine->setup().pool->submit([restore, folder, jobs, finished] {
    RestoreOptions options;
    options.jobs = jobs;
    restore->run(folder, options);
    *finished = true;
  });
  const bool terminal = isatty(STDERR_FILENO);
  const auto started = std::chrono::steady_clock::now();
  auto reported = std::make_shared<bool>(false);
  // The program ends on `finish`; the timer is not cancelled from its own call.
  loop.every(200ms, [restore, interrupt, finished, terminal, started, reported, finish] {
    const bool over = *finished;
    if (*reported) return;
    const RestoreState state = restore->state();
    if (terminal && !over)
      std::cerr << "\r\033[K" << progressLine(state, std::chrono::steady_clock::now() - started)
                << std::flush;
    if (!over) return;
    if (terminal) std::cerr << "\r\033[K";
    *reported = true;
    printSummary(state, interrupt->interrupted());
    finish(exitStatus(state, interrupt->interrupted()));
  });
}

}  // namespace lumisafe::cli
