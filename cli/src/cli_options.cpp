/*
 * Reads the command line of the terminal program against one table of commands and builds the help
 * text from the same table. parseOptions walks the words once from left to right, filling an
 * Options, and checks only afterwards whether the command exists and whether the arguments and
 * switches suit it, so most switches may stand before or after the command. A refusal leaves the
 * message in the caller's error string and returns nullopt. Help and version requests come back as
 * flags in the result, and usage makes the text for one command or for the whole program.
 */
#include "cli_options.hpp"

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace lumisafe::cli {
namespace {

// One row per command: how many arguments it takes, whether --json applies, and its help.
struct Command {
  std::string_view name;
  // Both bounds are inclusive and count the words after the command's name; the name itself and
  // the switches taken out by parseOptions are not among them.
  std::size_t least;
  std::size_t most;
  bool json;
  std::string_view synopsis;  // what follows the program's name
  std::string_view summary;   // one line in the program's help
  std::string_view details;   // the rest of the command's own help
};

// A row is enough for the parser to accept a command and for both kinds of help to show it, in
// this order. The switches -o, --jobs and --fingerprint are tied to their commands by name in
// parseOptions, so renaming a row here means changing the name there too.
constexpr Command kCommands[] = {
    {"state", 0, 0, true, "state [--json]", "состояние: вход, доступ к библиотеке, копирование",
     "С --json печатает снимок состояния одной строкой JSON, как его получает страница.\n"},
    {"login", 1, 1, false, "login LOGIN", "войти (пароль читается с терминала или из стандартного ввода)",
     "Пароль вводится без эха; если стандартный ввод не терминал, паролем служит его первая строка.\n"},
    {"register", 2, 2, false, "register LOGIN INVITE", "создать учётную запись по коду приглашения",
     "Пароль спрашивается дважды; если стандартный ввод не терминал, это его первые две строки.\n"
     "Несовпадающие пароли не отправляются.\n"},
    {"logout", 0, 0, false, "logout", "выйти",
     "Если вход не выполнен, печатает «Вы не вошли» и тоже завершается с кодом 0.\n"},
    {"list", 0, 0, true, "list [--json]", "фото и видео библиотеки",
     "Нужен --library DIR. С --json печатает по объекту JSON на строку:\n"
     "name, lid, taken (мс с 1970 года), mime, size, sha (null, пока файл не скопирован).\n"},
    {"backup", 0, 0, true, "backup [--json]", "скопировать библиотеку на сервер сейчас, с ходом работы",
     "Нужны вход и --library DIR. В конце печатает итог: файлы, байты, время и то, что не скопировалось,\n"
     "с причинами. Ctrl+C останавливает копирование; следующий запуск продолжит.\n"
     "С --json печатает строки {\"event\":\"progress\",...} и в конце "
     "{\"event\":\"summary\",\"files\",\"total\",\n"
     "\"uploaded\",\"skipped\",\"bytes\",\"seconds\",\"error\",\"failed\":[{\"name\",\"reason\"}],"
     "\"failedCount\",\n"
     "\"notCopied\" (все не скопированные файлы, и те, до которых не дошло), \"cutShort\" (сервер перестал "
     "отвечать)}.\n"
     "Коды выхода: 0 — всё скопировано, 1 — ошибка или сервер перестал отвечать, 3 — часть файлов не "
     "скопирована,\n130 — остановлено.\n"},
    {"verify", 0, 0, false, "verify", "проверить, что на сервере есть всё отправленное",
     "Нужен вход. Читает список файлов на сервере; то, чего там нет, следующий backup отправит снова.\n"
     "Код выхода 0, если список прочитан (или сервер его не даёт), 1 — если прочитать не удалось.\n"},
    {"restore", 1, 1, true, "restore FOLDER [--jobs N] [--json]",
     "вернуть всю библиотеку с сервера в FOLDER (с продолжением)",
     "Нужен вход. --jobs N: сколько файлов скачивать одновременно, от 1 до 8 (по умолчанию 3).\n"
     "Ctrl+C останавливает; следующий запуск продолжит с того же места.\n"
     "С --json печатает строки {\"event\":\"progress\",...} и в конце "
     "{\"event\":\"summary\",\"files\",\"total\",\n"
     "\"restored\",\"bytes\",\"seconds\",\"error\",\"failed\":[{\"name\",\"reason\"}],\"failedCount\"}.\n"
     "Коды выхода: 0 — всё на месте, 1 — ошибка, 3 — часть файлов не восстановлена, 130 — остановлено.\n"},
    {"call", 1, 2, false, "call METHOD [ARGS_JSON]", "отправить одно сообщение моста и напечатать ответ",
     "lumisafe-cli call - MESSAGE_JSON отправляет MESSAGE_JSON как всё сообщение целиком.\n"
     "Ответ — одна строка {\"value\":...} или {\"error\":...}; при ошибке код выхода 1.\n"},
    {"get", 1, 1, false, "get URL [-o FILE]", "получить один адрес photo://",
     "Код ответа и заголовки идут в стандартный поток ошибок, тело — в стандартный вывод или в FILE.\n"},
    {"folders", 0, 0, true, "folders [--json]", "папки, которые Lumisafe может читать",
     "По одной на строку; с --json — одной строкой JSON-массив путей.\n"},
    {"hub", 0, 4, false, "hub [set URL [--fingerprint HEX]]", "сервер: показать или задать адрес и отпечаток",
     "hub печатает адрес сервера и отпечаток его сертификата.\n"
     "hub set URL [--fingerprint HEX] записывает их в настройки пользователя (hub.json);\n"
     "отпечаток — SHA-256 сертификата, 64 шестнадцатеричные цифры, двоеточия допустимы.\n"},
};

constexpr std::string_view kProgram = "lumisafe-cli";

// The pointer leads into the constant table and so stays valid for the whole run. An empty or
// unknown name gives null, which callers use to fall back to the general help.
const Command* find(std::string_view name) {
  for (const Command& command : kCommands)
    if (command.name == name) return &command;
  return nullptr;
}

// The message, then where to read more: the command's help when the command is known.
std::string usageError(const std::string& message, const Command* command) {
  std::string hint = "\nСправка: " + std::string(kProgram);
  if (command) hint += " " + std::string(command->name);
  return message + hint + " --help";
}

}  // namespace

// An empty or unknown name falls through to the program's own help.
std::string usage(const std::string& name) {
  if (const Command* command = find(name)) {
    return std::string(kProgram) + " " + std::string(command->name) + " — " + std::string(command->summary) +
           ".\nИспользование: " + std::string(kProgram) + " [--library DIR]... [--events] " +
           std::string(command->synopsis) + "\n" + std::string(command->details);
  }
  std::string text = "Использование: " + std::string(kProgram) +
                     " [--library DIR]... [--events] [--json] КОМАНДА [АРГУМЕНТЫ]\n"
                     "Lumisafe без окна: копирование фото на свой сервер из терминала.\n\nКоманды:\n";
  for (const Command& command : kCommands) {
    std::string line = "  " + std::string(command.synopsis);
    // Pads the synopsis so that the summaries start in one column: "  state [--json]" has 16
    // characters and is filled to 40. One longer than 38 would still keep two spaces before its
    // summary. Padding counts bytes, which equal columns only while synopses are plain ASCII.
    line.resize(std::max<std::size_t>(line.size() + 2, 40), ' ');
    text += line + std::string(command.summary) + "\n";
  }
  text +=
      "\nПараметры:\n"
      "  --library DIR  папка с фото (можно несколько); назвать её — значит разрешить Lumisafe её читать.\n"
      "                 Папки, которой нет, программа не принимает (код выхода 1).\n"
      "  --events       печатать каждое событие состояния так, как его получает страница\n"
      "  --json         строки JSON для скриптов (state, list, backup, restore)\n"
      "  -h, --help     эта справка; lumisafe-cli КОМАНДА --help — справка по команде\n"
      "  --version      версия программы\n"
      "\nКоды выхода: 0 — готово, 1 — ошибка, 2 — неверная команда или параметры,\n"
      "3 — готово, но часть файлов не скопирована или не восстановлена, 130 — остановлено (Ctrl+C).\n";
  return text;
}

std::optional<Options> parseOptions(int argc, char** argv, std::string& error) {
  Options options;
  // Kept apart from options.jobs because a number equal to the default would not show whether the
  // switch was given, and the check at the end must refuse it for other commands.
  bool jobsGiven = false;
  bool positionalOnly = false;  // after "--" every word is an argument
  // Captures options by reference, so the hint depends on what has been read so far: "backup
  // --bogus" points to the help of backup, while "--bogus backup" points to the general help.
  auto refuse = [&](const std::string& message) {
    error = usageError(message, find(options.command));
    return std::nullopt;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    // A lone "-" counts as an argument, which "call - MESSAGE_JSON" relies on.
    const bool option = !positionalOnly && word.size() > 1 && word.front() == '-';
    if (!option) {
      if (options.command.empty())
        options.command = word;
      else
        options.arguments.emplace_back(word);
    } else if (word == "--") {
      positionalOnly = true;
    } else if (word == "--library" || word == "-o") {
      // The next word is consumed as the value whatever it looks like, even with a leading dash.
      // Folders add up over repeated switches, while a later -o replaces an earlier one.
      if (i + 1 >= argc)
        return refuse(word == "-o" ? "после -o нужно имя файла" : "после --library нужна папка");
      if (word == "--library")
        options.libraries.emplace_back(argv[++i]);
      else
        options.output = argv[++i];
    } else if (word == "--jobs") {
      // A missing value becomes an empty string, so it is refused by the same test as a bad
      // number.
      const char* value = i + 1 < argc ? argv[++i] : "";
      char* end = nullptr;
      const long jobs = std::strtol(value, &end, 10);
      // The end pointer catches trailing text such as "4x", where strtol alone would give 4. A
      // number too large for long comes back as LONG_MAX and fails the upper bound, so the cast
      // below only sees 1 to 8.
      if (*value == '\0' || *end != '\0' || jobs < 1 || jobs > 8)
        return refuse("--jobs: нужно число от 1 до 8");
      options.jobs = static_cast<int>(jobs);
      jobsGiven = true;
    } else if (word == "--fingerprint" && options.command == "hub") {
      // Accepted only once hub has been read; before it, the word is an unknown switch. Its value
      // follows as an ordinary argument, so "hub set URL --fingerprint HEX" gives four arguments,
      // the most that row allows.
      options.arguments.emplace_back(word);  // the hub command reads its own words
    } else if (word == "--events") {
      options.events = true;
    } else if (word == "--json") {
      options.json = true;
    } else if (word == "--help" || word == "-h") {
      options.help = true;
    } else if (word == "--version") {
      options.version = true;
    } else {
      return refuse("неизвестный параметр: " + std::string(word));
    }
  }
  // A version request needs no command and skips the checks below. When help is asked for as well,
  // help takes precedence.
  if (options.version && !options.help) return options;
  const Command* command = find(options.command);
  if (options.command.empty()) {
    if (options.help) return options;
    return refuse("не указана команда");
  }
  // Comes before the help return, so an unknown command is refused even with --help.
  if (!command) return refuse("неизвестная команда: " + options.command);
  // Must precede the argument count: "login --help" has no LOGIN and would otherwise be refused.
  if (options.help) return options;
  if (options.arguments.size() < command->least || options.arguments.size() > command->most)
    return refuse("неверное число аргументов: " + std::string(kProgram) + " " +
                  std::string(command->synopsis));
  // These checks wait until the loop is over because a switch may come before the command it
  // belongs to, as in "-o FILE get URL".
  if (options.output && options.command != "get") return refuse("-o подходит только к команде get");
  if (jobsGiven && options.command != "restore") return refuse("--jobs подходит только к команде restore");
  if (options.json && !command->json) return refuse("--json не подходит к команде " + options.command);
  return options;
}

}  // namespace lumisafe::cli
