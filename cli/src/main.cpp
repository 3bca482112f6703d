// lumisafe-cli: the Lumisafe core without a window, for backing up from a terminal or a server.

#include "bridge/bridge_dispatcher.hpp"
#include "bridge/event_script.hpp"
#include "bridge/scheme_router.hpp"
#include "cli_options.hpp"
#include "common/async.hpp"
#include "common/glib_main_loop.hpp"
#include "folders_command.hpp"
#include "hub_command.hpp"
#include "core/engine.hpp"
#include "exit_status.hpp"
#include "guarded.hpp"
#include "interrupt_stops.hpp"
#include "password_prompt.hpp"
#include "progress_line.hpp"
#include "restore_command.hpp"
#include "run_summary.hpp"
#include "state_text.hpp"

#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <fstream>
#include <iostream>

namespace lumisafe::cli {
namespace {

using namespace std::chrono_literals;

constexpr char kNoPassword[] = "Пароль не введён";
constexpr char kNotSignedIn[] = "Вы не вошли: сначала выполните lumisafe-cli login LOGIN";
constexpr char kNoLibrary[] = "Нет доступа к библиотеке фото: назовите её папки параметром --library DIR";

struct Session {
  GLibMainLoop& loop;
  WorkerPool& pool;
  std::shared_ptr<Engine> engine;
  std::shared_ptr<BridgeDispatcher> dispatcher;
  const Options& options;
  int status = 0;
};

void fail(Session& s, const std::string& message, int status = 1) {
  std::cerr << "lumisafe-cli: " << message << "\n";
  s.status = status;
  s.loop.quit();
}

// The session's steps on the main loop go through these: what a step throws ends the program as a reported
// failure rather than escaping through GLib's dispatch.
template <class Step>
auto guarded(Session& s, Step step) {
  return cli::guarded([&s](const std::string& message) { fail(s, message); }, std::move(step));
}

template <class Work, class T = std::invoke_result_t<Work>>
void runGuard(Session& s, Work work, Completion<T> done) {
  runAsync(s.pool, s.loop, std::move(work), Completion<T>(guarded(s, std::move(done))));
}

template <class Step>
void every(Session& s, std::chrono::milliseconds interval, Step step) {
  s.loop.every(interval, guarded(s, std::move(step)));
}

// Ends the program once nothing is left to do: no background work, no backup run, and with --events the
// last state event delivered. Those come at most ten times a second, so printing them waits for a quiet
// fifth of a second; without them a short quiet spell is enough (a worker that just posted a reply
// counts as busy until its task returns).
void finishWhenIdle(Session& s) {
  const auto tick = s.options.events ? 50ms : 2ms;
  const int enough = s.options.events ? 4 : 2;
  auto quiet = std::make_shared<int>(0);
  every(s, tick, [&s, quiet, enough] {
    const bool idle = s.pool.idle() && !s.engine->sync().state().running;
    *quiet = idle ? *quiet + 1 : 0;
    if (*quiet >= enough) s.loop.quit();
  });
}

void call(Session& s) {
  Value args = Value::object();
  if (s.options.arguments.size() > 1) {
    auto parsed = parseJson(s.options.arguments[1]);
    if (!parsed)
      return fail(s, "ARGS_JSON не в формате JSON: " + s.options.arguments[1] + "\nСправка: lumisafe-cli call --help",
                  kExitUsage);
    args = std::move(*parsed);
  }
  // "-" posts ARGS_JSON as the whole message, as a page could.
  const bool whole = s.options.arguments[0] == "-";
  const Value body = whole ? args : Value{{"method", s.options.arguments[0]}, {"args", args}};
  auto print = [&s](BridgeReply reply) {
    if (const std::string* json = reply.value.json()) {
      // Already compact JSON: written as it is rather than parsed and written again.
      std::cout << "{\"value\":" << *json << "}" << std::endl;
    } else {
      const Value line = reply.value ? Value{{"value", *reply.value}} : Value{{"error", *reply.error}};
      std::cout << toJsonLenient(line) << std::endl;
    }
    if (reply.error) s.status = 1;
    finishWhenIdle(s);
  };
  s.dispatcher->dispatch(body, guarded(s, std::move(print)));
}

// Prints status and headers to standard error and the body to standard output or a file.
class PrintingResponder final : public SchemeResponder {
 public:
  PrintingResponder(Session& s) : s_(s) {}
  void respond(int status, const Headers& headers) override {
    std::cerr << status << "\n";
    for (const auto& [name, value] : headers) std::cerr << name << ": " << value << "\n";
  }
  void send(std::string_view bytes) override { body_ += bytes; }
  void finish() override {
    if (s_.options.output) {
      std::ofstream out(*s_.options.output, std::ios::binary | std::ios::trunc);
      out.write(body_.data(), static_cast<std::streamsize>(body_.size()));
      if (!out) return cli::fail(s_, "Не удалось записать " + *s_.options.output);
    } else {
      std::cout.write(body_.data(), static_cast<std::streamsize>(body_.size()));
      std::cout.flush();
    }
    s_.loop.quit();
  }
  void fail() override { cli::fail(s_, "Файл не найден"); }

 private:
  Session& s_;
  std::string body_;
};

void get(Session& s) {
  auto engine = s.engine;
  auto router = std::make_shared<SchemeRouter>(
      engine->resources() / "web",
      [engine](const std::string& kind, const std::string& sha) { return engine->picture(kind, sha); },
      [engine](const std::string& kind, const std::string& lid) { return engine->localPicture(kind, lid); }, s.pool,
      s.loop);
  router->start(1, s.options.arguments[0], std::make_shared<PrintingResponder>(s));
  // The router must live until its answer; the loop quits on it.
  s.loop.postAfter(24h, [router] {});
}

void signIn(Session& s, bool registering) {
  auto password = readPassword("Пароль: ");
  if (!password) return fail(s, kNoPassword);
  // A new password typed wrong once would lock the account out: it is typed twice and must match.
  if (registering) {
    auto again = readPassword("Повторите пароль: ");
    if (!again) return fail(s, kNoPassword);
    if (*again != *password) return fail(s, "Пароли не совпадают");
  }
  const std::string login = s.options.arguments[0];
  const std::optional<std::string> invite =
      registering ? std::optional<std::string>(s.options.arguments[1]) : std::nullopt;
  runGuard(s, [engine = s.engine, login, password, invite] { engine->signIn(login, *password, invite); },
           Completion<void>([&s](Result<void> result) {
             result.get();  // a failure's text is reported
             std::cout << "Вы вошли: " << s.engine->account().value_or("") << std::endl;
             finishWhenIdle(s);
           }));
}

void list(Session& s) {
  if (s.engine->sync().permission() != "granted") return fail(s, kNoLibrary);
  runGuard(s, [engine = s.engine] { return engine->localList(); },
           Completion<Value>([&s](Result<Value> result) {
             for (const Value& item : result.get()) {
               if (s.options.json) {
                 std::cout << toJsonLenient(item) << "\n";
                 continue;
               }
               const std::time_t taken = static_cast<std::time_t>(item["taken"].get<std::int64_t>() / 1000);
               std::tm local{};
               char when[32] = "";
               // On the clock where it was taken when the file says the zone, else on this computer's.
               const auto zone = item.find("takenOffset");
               const bool there = zone != item.end() && zone->is_number_integer();
               const std::time_t shifted = taken + (there ? zone->get<std::time_t>() * 60 : 0);
               if (there ? gmtime_r(&shifted, &local) : localtime_r(&taken, &local))
                 std::strftime(when, sizeof when, "%Y-%m-%d %H:%M", &local);
               // Where the file lies in its folder and how large it is, so that it can be found.
               const Value& path = item["path"];
               const Value& bytes = item["bytes"];
               std::cout << (item["sha"].is_string() ? "✓ " : "  ") << when << "  "
                         << (path.is_string() ? path.get<std::string>() : item["name"].get<std::string>()) << "  "
                         << humanBytes(bytes.is_number() ? bytes.get<double>() : 0) << "  "
                         << item["lid"].get<std::string>() << "\n";
             }
             std::cout.flush();
             s.loop.quit();
           }));
}

void backup(Session& s) {
  if (!s.engine->hub()) return fail(s, kNotSignedIn);
  if (s.engine->sync().permission() != "granted") return fail(s, kNoLibrary);
  const bool terminal = isatty(STDERR_FILENO);
  const auto started = std::chrono::steady_clock::now();
  auto sync = s.engine->syncHandle();
  auto interrupt = std::make_shared<InterruptStops>([sync] { sync->stop(); });
  auto finished = std::make_shared<std::atomic<bool>>(false);
  s.pool.submit([sync, finished] {
    sync->run();
    *finished = true;
  });
  every(s, 200ms, [&s, sync, interrupt, finished, terminal, started] {
    const bool over = *finished;
    const auto elapsed = std::chrono::steady_clock::now() - started;
    const BackupState state = sync->state();
    const RunTally tally = sync->tally();
    if (!over) {
      if (terminal)
        std::cerr << "\r\033[K" << progressLine(state, sync->transfer()) << std::flush;
      if (s.options.json) std::cout << toJsonLenient(progressJson(state, tally, elapsed)) << std::endl;
      return;
    }
    if (terminal) std::cerr << "\r\033[K";
    const bool interrupted = interrupt->interrupted();
    std::cout << (s.options.json ? toJsonLenient(summaryJson(state, tally, elapsed, interrupted)) + "\n"
                                 : summaryText(state, tally, elapsed, interrupted))
              << std::flush;
    s.status = exitStatus(state, tally, interrupted);
    s.loop.quit();
  });
}

// Asks the hub for its listing at once, as a run does once a day; what it lacks goes again with the next backup.
void verify(Session& s) {
  if (!s.engine->hub()) return fail(s, kNotSignedIn);
  runGuard(s, [sync = s.engine->syncHandle()] { return sync->checkHub(); },
           Completion<HubCheck>([&s](Result<HubCheck> result) {
             const HubCheck checked = result.get();
             switch (checked.outcome) {
               case HubCheck::Outcome::failed:
                 return fail(s, checked.error);
               case HubCheck::Outcome::notOffered:
                 std::cout << "Сервер не даёт списка файлов: проверить нельзя" << std::endl;
                 break;
               case HubCheck::Outcome::checked:
                 if (checked.missing > 0)
                   std::cout << "На сервере не хватает " << checked.missing
                             << " файлов: они будут отправлены снова" << std::endl;
                 else
                   std::cout << "На сервере есть всё отправленное" << std::endl;
                 break;
             }
             s.loop.quit();
           }));
}

void restore(Session& s) {
  if (!s.engine->hub()) return fail(s, kNotSignedIn);
  restoreCommand(s.loop, s.engine, s.options.arguments[0], s.options.jobs, s.options.json, [&s](int status) {
    s.status = status;
    s.loop.quit();
  });
}

void run(Session& s) {
  const std::string& command = s.options.command;
  if (command == "call") return call(s);
  if (command == "get") return get(s);
  if (command == "state") {
    const Value snapshot = s.engine->snapshot();
    std::cout << (s.options.json ? toJsonLenient(snapshot) + "\n" : stateText(snapshot)) << std::flush;
    return s.loop.quit();
  }
  if (command == "login" || command == "register") return signIn(s, command == "register");
  if (command == "logout") {
    // Signed out already is what was asked for: said, and no failure for a script that makes sure.
    const bool signedIn = s.engine->hub() != nullptr;
    s.engine->signOut();
    std::cout << (signedIn ? "Вы вышли." : "Вы не вошли.") << std::endl;
    return finishWhenIdle(s);
  }
  if (command == "list") return list(s);
  if (command == "backup") return backup(s);
  if (command == "restore") return restore(s);
  if (command == "verify") return verify(s);
  if (command == "folders" || command == "hub") {
    s.status = command == "folders" ? foldersCommand(*s.engine, s.options.json, std::cout)
                                    : hubCommand(*s.engine, s.options.arguments, std::cout, std::cerr);
    return s.loop.quit();
  }
}

// Queues the command as the loop's first step.
void start(Session& s) {
  s.loop.post(guarded(s, [&s] { run(s); }));
}

}  // namespace
}  // namespace lumisafe::cli

int main(int argc, char** argv) {
  using namespace lumisafe;
  std::string error;
  auto options = cli::parseOptions(argc, argv, error);
  if (!options) {
    std::cerr << "lumisafe-cli: " << error << "\n";
    return cli::kExitUsage;
  }
  if (options->help) {
    std::cout << cli::usage(options->command);
    return cli::kExitDone;
  }
  if (options->version) {
    std::cout << "lumisafe-cli " LUMISAFE_VERSION "\n";
    return cli::kExitDone;
  }
  // Naming a folder is the consent to read it: a mistyped one must not become consent to an empty library.
  for (const std::filesystem::path& library : options->libraries) {
    std::error_code error;
    if (!std::filesystem::is_directory(library, error)) {
      std::cerr << "lumisafe-cli: Папка не найдена: " << library.string() << "\n";
      return cli::kExitFailed;
    }
  }
  GLibMainLoop loop;
  WorkerPool pool(4);
  EngineSetup setup = EngineSetup::forThisMachine(loop, pool, options->libraries);
  setup.backupAfterSignIn = false;
  std::shared_ptr<Engine> engine = Engine::create(std::move(setup));
  cli::Session session{loop, pool, engine, std::make_shared<BridgeDispatcher>(engine, nullptr), *options};
  if (options->events) {
    engine->changed = [weak = std::weak_ptr<Engine>(engine)] {
      auto self = weak.lock();
      if (!self) return;
      if (auto script = eventScript("state", self->snapshot())) std::cout << *script << std::endl;
    };
  }
  cli::start(session);
  loop.run();
  return session.status;
}
