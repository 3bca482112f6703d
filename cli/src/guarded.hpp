#pragma once

#include <exception>
#include <functional>
#include <string>
#include <utility>

namespace lumisafe::cli {

// The text a failure shows: a VaultError's message, another exception's what().
std::string describe(const std::exception_ptr& error);

// Wraps a step the main loop runs (a completion, a timer, a posted task). An exception must not leave
// through GLib's dispatch, which would end the program without a word: it goes to `failed` as its text.
template <class Step>
auto guarded(std::function<void(const std::string&)> failed, Step step) {
  return [failed = std::move(failed), step = std::move(step)](auto&&... arguments) mutable {
    try {
      step(std::forward<decltype(arguments)>(arguments)...);
    } catch (...) {
      failed(describe(std::current_exception()));
    }
  };
}

}  // namespace lumisafe::cli
