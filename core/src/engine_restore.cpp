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

}  // namespace lumisafe
