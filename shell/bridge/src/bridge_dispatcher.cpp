/*
 * Turns the page's JSON messages into engine calls and their outcomes into replies. dispatch
 * checks a message, copies what it needs and posts the work to the main loop, where find looks the
 * method up in a fixed table. Short methods reply on the spot; blocking ones hand their work to
 * the pool through runAsync and reply from its completion. Depending on the method, a failure
 * reaches the page as an error text or as an ordinary value that stands for it.
 */
#include "bridge/bridge_dispatcher.hpp"

#include "common/async.hpp"
#include "common/vault_error.hpp"

#include <array>
#include <string_view>

namespace lumisafe {
namespace {

// The three ways arguments are read; none of them fails.
std::string stringArg(const Value& args, const char* name) {
  // args is an object, as dispatch ensures. A missing argument and one of another type both read
  // as an empty string, so a "lid" of 5 is the same as none.
  auto found = args.find(name);
  return found != args.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::optional<Value> valueArg(const Value& args, const char* name) {
  // Any JSON value is passed on, null included, so an explicit null differs from an absent
  // argument.
  auto found = args.find(name);
  return found != args.end() ? std::optional<Value>(*found) : std::nullopt;
}

std::optional<bool> boolArg(const Value& args, const char* name) {
  auto found = args.find(name);
  return found != args.end() && found->is_boolean() ? std::optional<bool>(found->get<bool>()) : std::nullopt;
}

// The default is JSON null, which still counts as a value; errorReply leaves the value empty
// instead.
BridgeReply valueReply(Value value = nullptr) { return {std::move(value), std::nullopt}; }
BridgeReply errorReply(std::string text) { return {std::nullopt, std::move(text)}; }

// Null when the work succeeded, else the failure's text.
void replyWhenDone(Result<void>& result, const std::function<void(BridgeReply)>& reply) {
  try {
    // get() throws the failure the work ended with, which leads to the catch below.
    result.get();
    reply(valueReply());
  } catch (...) {
    reply(errorReply(errorText(std::current_exception())));
  }
}

}  // namespace

ReplyValue ReplyValue::fromJson(std::string json) {
  // Only the text is stored here: json() hands it on unparsed, and operator* parses it if a reader
  // wants a Value.
  ReplyValue reply;
  reply.json_ = std::move(json);
  return reply;
}

const Value& ReplyValue::operator*() const {
  // The parsed value is kept, so later reads return the same object. Text that does not parse
  // reads as null. The first read writes to value_ although the method is const.
  if (!value_) value_ = parseJson(*json_).value_or(Value());
  return *value_;
}

struct BridgeDispatcher::Method {
  std::string_view name;
  // Both references point into the task that dispatch posted and end with it. A method that
  // answers later must copy the handler and read its arguments out before it returns.
  void (*run)(BridgeDispatcher& self, const Value& args, ReplyHandler& reply);
};

const BridgeDispatcher::Method* BridgeDispatcher::find(const std::string& name) {
  using R = ReplyHandler;
  // The size must match the entries. One too many does not compile; one too few leaves an entry
  // with an empty name and a null run, which a message with an empty method name would reach. The
  // lambdas capture nothing, as conversion to a plain function pointer requires.
  static const std::array<Method, 19> kMethods = {{
      {"state", [](BridgeDispatcher& s, const Value&, R& reply) { reply(valueReply(s.engine_->snapshot())); }},
      {"account.login", [](BridgeDispatcher& s, const Value& a, R& reply) { s.signIn(a, false, reply); }},
      {"account.register", [](BridgeDispatcher& s, const Value& a, R& reply) { s.signIn(a, true, reply); }},
      {"account.logout",
       [](BridgeDispatcher& s, const Value&, R& reply) {
         s.engine_->signOut();
         reply(valueReply());
       }},
      {"hub.request", [](BridgeDispatcher& s, const Value& a, R& reply) { s.hubRequest(a, reply); }},
      {"local.list", [](BridgeDispatcher& s, const Value&, R& reply) { s.localList(reply); }},
      {"local.open",
       [](BridgeDispatcher& s, const Value& a, R& reply) {
         s.engine_->openLocal(stringArg(a, "lid"));
         reply(valueReply());
       }},
      {"backup.start",
       [](BridgeDispatcher& s, const Value&, R& reply) {
         s.engine_->startBackup();
         reply(valueReply());
       }},
      {"backup.stop",
       [](BridgeDispatcher& s, const Value&, R& reply) {
         s.engine_->sync().stop();
         reply(valueReply());
       }},
      {"restore.start", [](BridgeDispatcher& s, const Value& a, R& reply) { s.startRestore(a, reply); }},
      {"restore.stop",
       [](BridgeDispatcher& s, const Value&, R& reply) {
         s.engine_->stopRestore();
         reply(valueReply());
       }},
      {"restore.open",
       [](BridgeDispatcher& s, const Value&, R& reply) {
         reply(s.engine_->openRestoreFolder() ? valueReply() : errorReply("Папка не найдена"));
       }},
      {"backup.set",
       [](BridgeDispatcher& s, const Value& a, R& reply) {
         auto key = valueArg(a, "key");
         auto value = valueArg(a, "value");
         // A null value is passed on, while a missing value or a key that is not a string changes
         // nothing. The page gets null in either case.
         if (key && key->is_string() && value) s.engine_->setBackup(key->get<std::string>(), *value);
         reply(valueReply());
       }},
      {"perm.request",
       [](BridgeDispatcher& s, const Value&, R& reply) {
         // The reply does not carry the user's decision; that goes to the callback in
         // requestPermission.
         s.requestPermission();
         reply(valueReply());
       }},
      {"folders.change",
       [](BridgeDispatcher& s, const Value&, R& reply) {
         s.changeFolders();
         reply(valueReply());
       }},
      {"hub.set", [](BridgeDispatcher& s, const Value& a, R& reply) { s.setHub(a, reply); }},
      {"photo.save", [](BridgeDispatcher& s, const Value& a, R& reply) { s.saveOriginal(a, reply); }},
      {"set",
       [](BridgeDispatcher& s, const Value& a, R& reply) {
         auto key = valueArg(a, "key");
         auto value = valueArg(a, "value");
         if (key && key->is_string() && value) s.engine_->set(key->get<std::string>(), *value);
         reply(valueReply());
       }},
      {"theme",
       [](BridgeDispatcher& s, const Value& a, R& reply) {
         // A missing or non-boolean argument means dark. Without an Appearance the message is
         // accepted and has no effect.
         if (s.appearance_) s.appearance_->setDark(boolArg(a, "dark").value_or(true));
         reply(valueReply());
       }},
  }};
  for (const Method& method : kMethods)
    if (method.name == name) return &method;
  return nullptr;
}

BridgeDispatcher::BridgeDispatcher(std::shared_ptr<Engine> engine, std::shared_ptr<Appearance> appearance)
    : engine_(std::move(engine)), appearance_(std::move(appearance)) {}

void BridgeDispatcher::dispatch(const Value& body, ReplyHandler reply) {
  // For a body that is not an object both iterators stand at the end; the test below checks
  // is_object() before it reads either.
  auto method = body.is_object() ? body.find("method") : body.end();
  auto args = body.is_object() ? body.find("args") : body.end();
  // Arguments are copied, and perhaps stored and written out, all of which recurses once per level.
  if (!body.is_object() || method == body.end() || !method->is_string() ||
      (args != body.end() && !withinJsonDepth(*args))) {
    reply(errorReply("bad message"));
    return;
  }
  // Absent or non-object args become an empty object, so the argument readers can search it
  // without a check of their own.
  Value arguments = args != body.end() && args->is_object() ? *args : Value::object();
  // The task holds the dispatcher through shared_from_this, so the dispatcher must be owned by a
  // shared_ptr. The name and arguments are copies because body belongs to the caller. mutable is
  // needed since run takes the handler by non-const reference.
  engine_->setup().loop->post([self = shared_from_this(), name = method->get<std::string>(),
                               arguments = std::move(arguments), reply = std::move(reply)]() mutable {
    const Method* found = find(name);
    if (!found) {
      reply(errorReply("unknown method"));
      return;
    }
    found->run(*self, arguments, reply);
  });
}

void BridgeDispatcher::signIn(const Value& args, bool registering, ReplyHandler reply) {
  // A login passes no invite at all; a registration passes a string, empty when the page sent
  // none.
  const std::optional<std::string> invite = registering ? std::optional<std::string>(stringArg(args, "invite"))
                                                        : std::nullopt;
  runAsync(*engine_->setup().pool, *engine_->setup().loop,
           [engine = engine_, login = stringArg(args, "login"), password = stringArg(args, "password"), invite] {
             engine->signIn(login, password, invite);
           },
           Completion<void>([reply](Result<void> result) { replyWhenDone(result, reply); }));
}

void BridgeDispatcher::hubRequest(const Value& args, ReplyHandler reply) {
  // The client is taken here and captured by value, so the worker need not ask the engine for it.
  auto client = engine_->hub();
  if (!client) {
    // Being signed out is reported as a value in the shape of a hub answer, not as an error, so
    // the page can treat it like a 401 from the hub.
    reply(valueReply(Value{{"status", 401}, {"json", {{"error", "Нужно войти"}}}}));
    return;
  }
  runAsync(*engine_->setup().pool, *engine_->setup().loop,
           [client, method = stringArg(args, "method"), path = stringArg(args, "path"),
            body = valueArg(args, "body").value_or(nullptr)] { return client->raw(method, path, body); },
           Completion<RawAnswer>([engine = engine_, reply](Result<RawAnswer> result) {
             // A request that failed outright gets status 0, which no HTTP answer has, with the
             // text in the body. The page's promise therefore does not fail here either.
             RawAnswer answer = result.ok() ? result.get() : RawAnswer{0, Value{{"error", "Нет связи с сервером"}}};
             // signOut comes before the reply, so the engine has been told by the time the page
             // reacts to the 401.
             if (answer.status == 401) engine->signOut();
             reply(valueReply(Value{{"status", answer.status}, {"json", std::move(answer.body)}}));
           }));
}

void BridgeDispatcher::localList(ReplyHandler reply) {
  runAsync(
      *engine_->setup().pool, *engine_->setup().loop, [engine = engine_] { return engine->localListJson(); },
      Completion<std::string>([reply](Result<std::string> result) {
        // The listing passes through as ready text without being parsed. A failure gives an empty
        // array, not an error.
        reply(result.ok() ? BridgeReply{ReplyValue::fromJson(std::move(result.get())), std::nullopt}
                          : valueReply(Value::array()));
      }));
}

void BridgeDispatcher::saveOriginal(const Value& args, ReplyHandler reply) {
  runAsync(*engine_->setup().pool, *engine_->setup().loop,
           [engine = engine_, sha = stringArg(args, "sha"), name = stringArg(args, "name")] {
             engine->saveOriginal(sha, name);
           },
           Completion<void>([reply](Result<void> result) { replyWhenDone(result, reply); }));
}

void BridgeDispatcher::requestPermission() {
  // The callback holds the engine weakly, so a prompt left open does not keep it alive; if the
  // engine has gone, the answer has no effect.
  std::weak_ptr<Engine> weak = engine_;
  engine_->sync().requestPermission(engine_->setup().consentPrompt, [weak] {
    if (auto engine = weak.lock()) {
      engine->update();
      engine->startBackup();
    }
  });
}

void BridgeDispatcher::changeFolders() {
  // The engine itself receives this callback; a strong reference inside it could keep the engine
  // alive through its own callback.
  std::weak_ptr<Engine> weak = engine_;
  engine_->changeFolders([weak] {
    if (auto engine = weak.lock()) {
      engine->update();
      engine->startBackup();
    }
  });
}

// The hub is reached before it is saved, so that a mistyped address or fingerprint is told at once, with the
// fingerprint the hub really has.
void BridgeDispatcher::setHub(const Value& args, ReplyHandler reply) {
  runAsync(*engine_->setup().pool, *engine_->setup().loop,
           [engine = engine_, url = stringArg(args, "url"), fingerprint = stringArg(args, "fingerprint")] {
             return engine->checkHub(url, fingerprint);
           },
           Completion<HubConfig>([engine = engine_, reply](Result<HubConfig> result) {
             try {
               // When the check failed, get() throws and the catch replies with its text, before
               // setHub is reached.
               const HubConfig checked = result.get();
               // The address and fingerprint stored are those checkHub returned, not the page's
               // strings. A false result means they were not taken, and the page gets the fixed
               // text.
               if (!engine->setHub(checked.url, checked.fingerprint))
                 return reply(errorReply(std::string(kHubSetByBuild)));
               reply(valueReply());
             } catch (...) {
               reply(errorReply(errorText(std::current_exception())));
             }
           }));
}

}  // namespace lumisafe

namespace lumisafe {

// The page never names the folder: a restore writes wherever it is told, so only the user, through the
// window's chooser (or the command line), may choose where.
void BridgeDispatcher::startRestore(const Value&, ReplyHandler reply) {
  // Sign-in is tested before the chooser opens, so the user is not asked for a folder that could
  // not be used.
  if (!engine_->hub()) return reply(errorReply("Нужно войти"));
  if (!chooseFolder_) return reply(errorReply("Не выбрана папка"));
  // The only reply from here on comes from this callback, so the chooser must call it exactly
  // once, with none when the user cancels.
  chooseFolder_([engine = engine_, reply](std::optional<std::filesystem::path> chosen) {
    if (!chosen) return reply(errorReply("Не выбрана папка"));
    engine->startRestore(*chosen);
    reply(valueReply(Value{{"folder", chosen->string()}}));
  });
}

}  // namespace lumisafe
