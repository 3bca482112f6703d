#pragma once

#include "common/vault_error.hpp"

#include <exception>
#include <functional>
#include <string>
#include <utility>

namespace lumisafe::cli {

// Wraps a step the main loop runs (a completion, a timer, a posted task). An exception must not leave
// through GLib's dispatch, which would end the program without a word: it goes to `failed` as its text.
template <class Step>
auto guarded(std::function<void(const std::string&)> failed, Step step) {
  return [failed = std::move(failed), step = std::move(step)](auto&&... arguments) mutable {
    try {
      step(std::forward<decltype(arguments)>(arguments)...);
    } catch (...) {
      failed(errorText(std::current_exception()));
    }
  };
}

}  // namespace lumisafe::cli
