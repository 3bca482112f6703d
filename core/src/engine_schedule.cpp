#include "core/engine.hpp"

#include <algorithm>
#include <array>

namespace lumisafe {

using namespace std::chrono_literals;

namespace {

// When a silent hub is asked again whether it answers: soon after it went silent, as a restarted hub is
// back within seconds, then less and less often; the last wait repeats.
constexpr std::array<std::chrono::milliseconds, 4> kHubAskedAfter = {10s, 30s, 60s, 300s};

// A cheap question any hub answers without an account. A hub that answers but says it cannot store (503)
// is not ready for a run, nor is one that does not answer at all.
bool hubAnswers(const HubClient& client) {
  const DataAnswer answer = client.data("GET", "/v1/health");
  return answer.status >= 200 && answer.status < 500;
}

}  // namespace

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
  setup_.pool->submit([self = shared_from_this()] {
    self->sync_->run();
    self->setup_.loop->post([weak = std::weak_ptr<Engine>(self)] {
      if (auto engine = weak.lock()) engine->runEnded();
    });
  });
}

void Engine::runEnded() {
  if (sync_->state().running) return;  // this call found another run going, which will end in its turn
  if (sync_->tally().hubSilent) {
    if (!hubWatch_.timer && !hubWatch_.asking) {
      hubWatch_.step = 0;
      watchHub(kHubAskedAfter.front());
      update();  // the page says that the next run waits for the hub
    }
    return;
  }
  // The hub answered to the end: nothing to wait for.
  if (!hubWatch_.timer && !hubWatch_.asking) return;
  if (hubWatch_.timer) setup_.loop->cancel(*hubWatch_.timer);
  hubWatch_.timer.reset();
  hubWatch_.asking = false;
  ++hubWatch_.chain;
  update();
}

void Engine::watchHub(std::chrono::milliseconds delay) {
  hubWatch_.timer = setup_.loop->postAfter(delay, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->askHub();
  });
}

void Engine::askHub() {
  hubWatch_.timer.reset();
  // Signed out or backup switched off: the chain ends, and the next run that finds the hub silent starts one.
  std::shared_ptr<HubClient> client = hub();
  if (!client || !defaults_->boolean("enabled").value_or(true)) return update();
  hubWatch_.asking = true;
  ++hubWatch_.step;
  setup_.pool->submit([weak = weak_from_this(), client, loop = setup_.loop, chain = hubWatch_.chain] {
    const bool answers = hubAnswers(*client);
    loop->post([weak, answers, chain] {
      if (auto self = weak.lock()) self->hubAnswered(chain, answers);
    });
  });
}

void Engine::hubAnswered(std::uint64_t chain, bool answers) {
  if (chain != hubWatch_.chain) return;
  hubWatch_.asking = false;
  if (!hub() || !defaults_->boolean("enabled").value_or(true) || answers) update();
  if (!hub() || !defaults_->boolean("enabled").value_or(true)) return;
  if (answers) return autoBackup();  // the run that ends tells whether to keep watching
  watchHub(kHubAskedAfter[std::min(hubWatch_.step, kHubAskedAfter.size() - 1)]);
}

}  // namespace lumisafe
