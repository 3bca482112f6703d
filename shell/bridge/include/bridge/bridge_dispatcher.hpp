#pragma once

#include "bridge/appearance.hpp"
#include "common/json.hpp"
#include "core/engine.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace lumisafe {

// One answer to one bridge message: a value, or an error text for the page's failed promise.
struct BridgeReply {
  std::optional<Value> value;
  std::optional<std::string> error;
};

// Runs the page's bridge messages ({"method", "args"}) against the core. Knows no web engine:
// the window, the command-line front end and the tests all post through it.
class BridgeDispatcher : public std::enable_shared_from_this<BridgeDispatcher> {
 public:
  using ReplyHandler = std::function<void(BridgeReply)>;

  BridgeDispatcher(std::shared_ptr<Engine> engine, std::shared_ptr<Appearance> appearance);

  // Main thread. `reply` is called exactly once, on the main thread: at once for a malformed
  // message, otherwise later, when the method is done. Other messages are served meanwhile.
  void dispatch(const Value& body, ReplyHandler reply);

 private:
  struct Method;
  static const Method* find(const std::string& name);

  void hubRequest(const Value& args, ReplyHandler reply);
  void signIn(const Value& args, bool registering, ReplyHandler reply);
  void localList(ReplyHandler reply);
  void saveOriginal(const Value& args, ReplyHandler reply);
  void requestPermission();

  const std::shared_ptr<Engine> engine_;
  const std::shared_ptr<Appearance> appearance_;
};

}  // namespace lumisafe
