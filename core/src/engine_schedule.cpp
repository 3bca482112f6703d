#include "core/engine.hpp"

namespace lumisafe {

using namespace std::chrono_literals;

void Engine::update() {
  {
    std::lock_guard lock(mutex_);
    if (queued_) return;
    queued_ = true;
  }
  // The delayed step keeps the engine alive until it has run.
  setup_.loop->postAfter(100ms, [self = shared_from_this()] {
    {
      std::lock_guard lock(self->mutex_);
      self->queued_ = false;
    }
    if (self->changed) self->changed();
  });
}

void Engine::start() {
  if (timer_) return;  // one timer for the life of the process
  std::weak_ptr<Engine> weak = weak_from_this();
  auto attempt = [weak] {
    if (auto self = weak.lock()) self->autoBackup();
  };
  timer_ = setup_.loop->every(900s, attempt);
  setup_.loop->postAfter(5s, attempt);
}

void Engine::autoBackup() {
  if (!defaults_->boolean("enabled").value_or(true)) return;
  if (!hub()) return;
  if (sync_->permission() != "granted") return;
  startBackup();
}

void Engine::startBackup() {
  setup_.pool->submit([self = shared_from_this()] { self->sync_->run(); });
}

}  // namespace lumisafe
