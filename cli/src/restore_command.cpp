#include "restore_command.hpp"

#include "interrupt_stops.hpp"
#include "progress_line.hpp"
#include "run_summary.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <iostream>

namespace lumisafe::cli {

using namespace std::chrono_literals;

void restoreCommand(MainLoop& loop, const std::shared_ptr<Engine>& engine,
                    const std::filesystem::path& folder, int jobs, bool json,
                    std::function<void(int)> finish) {
  auto restore = engine->restoreHandle();
  auto interrupt = std::make_shared<InterruptStops>([restore] { restore->stop(); });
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
  loop.every(200ms, [restore, interrupt, finished, terminal, json, started, reported, finish] {
    const bool over = *finished;
    if (*reported) return;
    const RestoreState state = restore->state();
    const auto elapsed = std::chrono::steady_clock::now() - started;
    if (!over) {
      if (terminal) std::cerr << "\r\033[K" << progressLine(state, elapsed) << std::flush;
      if (json) std::cout << toJsonLenient(progressJson(state, elapsed)) << std::endl;
      return;
    }
    if (terminal) std::cerr << "\r\033[K";
    *reported = true;
    const bool interrupted = interrupt->interrupted();
    std::cout << (json ? toJsonLenient(summaryJson(state, elapsed, interrupted)) + "\n"
                       : summaryText(state, elapsed, interrupted))
              << std::flush;
    finish(exitStatus(state, interrupted));
  });
}

}  // namespace lumisafe::cli
