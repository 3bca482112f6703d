#pragma once

#include "bridge/appearance.hpp"
#include "common/json.hpp"
#include "core/engine.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace lumisafe {

// A reply's value: a Value, or the compact JSON text of one. A long listing is written once, as text,
// rather than built as a Value only to be written out again. Reads like a std::optional<Value>.
class ReplyValue {
 public:
  ReplyValue() = default;
  ReplyValue(std::nullopt_t) {}
  ReplyValue(Value value) : value_(std::move(value)) {}
  // `json` must be compact JSON text, as toJsonLenient writes it.
  static ReplyValue fromJson(std::string json);

  bool has_value() const { return value_.has_value() || json_.has_value(); }
  explicit operator bool() const { return has_value(); }
  // The value; text is parsed on first use. Only when has_value().
  const Value& operator*() const;
  const Value* operator->() const { return &**this; }
  Value value_or(Value fallback) const { return has_value() ? **this : std::move(fallback); }
  // The value's text when it came as text, else null.
  const std::string* json() const { return json_ ? &*json_ : nullptr; }

  friend bool operator==(const ReplyValue& reply, const Value& value) {
    return reply.has_value() && *reply == value;
  }
  friend bool operator==(const ReplyValue& reply, std::nullopt_t) { return !reply.has_value(); }

 private:
  mutable std::optional<Value> value_;
  std::optional<std::string> json_;
};

// One answer to one bridge message: a value, or an error text for the page's failed promise.
struct BridgeReply {
  ReplyValue value;
  std::optional<std::string> error;
};

// Runs the page's bridge messages ({"method", "args"}) against the core. Knows no web engine:
// the window, the command-line front end and the tests all post through it.
class BridgeDispatcher : public std::enable_shared_from_this<BridgeDispatcher> {
 public:
  using ReplyHandler = std::function<void(BridgeReply)>;
  // Asks the user for a folder and calls back on the main thread with it, or with none when they gave
  // none. The window installs one; without it "restore.start" starts nothing (the page never names a folder).
  using FolderChooser = std::function<void(std::function<void(std::optional<std::filesystem::path>)>)>;

  BridgeDispatcher(std::shared_ptr<Engine> engine, std::shared_ptr<Appearance> appearance);

  // Main thread. `reply` is called exactly once, on the main thread: at once for a malformed
  // message, otherwise later, when the method is done. Other messages are served meanwhile.
  void dispatch(const Value& body, ReplyHandler reply);
  // Main thread.
  void setFolderChooser(FolderChooser chooser) { chooseFolder_ = std::move(chooser); }

 private:
  struct Method;
  static const Method* find(const std::string& name);

  void hubRequest(const Value& args, ReplyHandler reply);
  void signIn(const Value& args, bool registering, ReplyHandler reply);
  void localList(ReplyHandler reply);
  void saveOriginal(const Value& args, ReplyHandler reply);
  void requestPermission();
  void changeFolders();
  void setHub(const Value& args, ReplyHandler reply);
  void startRestore(const Value& args, ReplyHandler reply);

  const std::shared_ptr<Engine> engine_;
  const std::shared_ptr<Appearance> appearance_;
  FolderChooser chooseFolder_;
};

}  // namespace lumisafe
