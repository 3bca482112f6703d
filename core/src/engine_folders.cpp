#include "core/engine.hpp"

namespace lumisafe {

std::vector<std::filesystem::path> Engine::folders() const {
  return library_.authorization ? library_.authorization->folders() : std::vector<std::filesystem::path>{};
}

void Engine::changeFolders(std::function<void()> done) {
  MainLoop* loop = setup_.loop;
  // The prompt may answer on any thread; `done` belongs on the main one.
  auto answered = [loop, done = std::move(done)] {
    if (done) loop->post(done);
  };
  if (!library_.authorization) return answered();
  library_.authorization->change(setup_.consentPrompt, std::move(answered));
}

}  // namespace lumisafe
