#include "core/engine.hpp"

namespace lumisafe {

void Engine::startRestore(const std::filesystem::path& folder, int jobs) {
  // The restore holds itself alive for its run; the engine may go meanwhile.
  setup_.pool->submit([restore = restore_, folder, jobs] {
    RestoreOptions options;
    options.jobs = jobs;
    restore->run(folder, options);
  });
}

void Engine::stopRestore() {
  restore_->stop();
}

bool Engine::openRestoreFolder() {
  const std::filesystem::path folder = restore_->state().folder;
  std::error_code error;
  if (folder.empty() || !std::filesystem::is_directory(folder, error)) return false;
  setup_.openFile(folder);
  return true;
}

}  // namespace lumisafe
