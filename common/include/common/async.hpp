#pragma once

// How asynchronous work hands back its result, everywhere in Lumisafe:
//
//   runAsync(pool, loop, [=] { return blockingWork(); },
//            [weak](Result<Answer> result) { ... result.get() ... });
//
// The work runs on a WorkerPool thread and may block (network, disk, the library). Its outcome,
// a value or whatever it threw, is wrapped in a Result and handed to the completion on the
// MainLoop's thread. Result::get() returns the value or rethrows, so a VaultError reaches the
// code that shows it. Completions that point back up the ownership tree capture weak references.
// The completion is released only after the work has returned, so what it owns outlives the work.
// Blocking operations (HubClient's requests, for one) are plain functions: call them from
// work like this, never on the main thread.

#include "common/main_loop.hpp"
#include "common/worker_pool.hpp"

#include <exception>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <variant>

namespace lumisafe {

template <class T>
class Result {
 public:
  static Result success(T value) { return Result(std::move(value)); }
  static Result failure(std::exception_ptr error) { return Result(std::move(error)); }

  bool ok() const { return std::holds_alternative<T>(state_); }
  T& get() {
    if (auto* error = std::get_if<std::exception_ptr>(&state_)) std::rethrow_exception(*error);
    return std::get<T>(state_);
  }

 private:
  explicit Result(T value) : state_(std::move(value)) {}
  explicit Result(std::exception_ptr error) : state_(std::move(error)) {}
  std::variant<T, std::exception_ptr> state_;
};

template <>
class Result<void> {
 public:
  static Result success() { return Result(nullptr); }
  static Result failure(std::exception_ptr error) { return Result(std::move(error)); }

  bool ok() const { return !error_; }
  void get() const {
    if (error_) std::rethrow_exception(error_);
  }

 private:
  explicit Result(std::exception_ptr error) : error_(std::move(error)) {}
  std::exception_ptr error_;
};

template <class T>
using Completion = std::function<void(Result<T>)>;

namespace detail {

// One runAsync call. Whoever holds the last reference frees it: the loop's task once the
// completion has run, or whichever queue drops the call unrun.
template <class Work, class T>
struct AsyncCall {
  AsyncCall(Work w, Completion<T> d) : work(std::move(w)), done(std::move(d)) {}

  void perform() {
    try {
      if constexpr (std::is_void_v<T>) {
        work();
        result = Result<T>::success();
      } else {
        result = Result<T>::success(work());
      }
    } catch (...) {
      result = Result<T>::failure(std::current_exception());
    }
  }

  Work work;
  Completion<T> done;
  Result<T> result = Result<T>::failure(nullptr);
};

}  // namespace detail

template <class Work, class T = std::invoke_result_t<Work>>
void runAsync(WorkerPool& pool, MainLoop& loop, Work work, Completion<T> done) {
  auto call = std::make_shared<detail::AsyncCall<Work, T>>(std::move(work), std::move(done));
  pool.submit([&loop, call = std::move(call)]() mutable {
    call->perform();
    // The worker lets go of the call here, so the completion is released on the loop's thread.
    loop.post([call = std::move(call)] { call->done(std::move(call->result)); });
  });
}

}  // namespace lumisafe
