#include "hub_command.hpp"

#include "common/vault_error.hpp"

namespace lumisafe::cli {
namespace {

int show(const Engine& engine, std::ostream& out) {
  const auto config = engine.hubConfig();
  if (!config) {
    out << "Сервер не настроен: укажите его командой lumisafe-cli hub set https://АДРЕС\n";
    return 0;
  }
  out << "Сервер: " << config->url << "\n"
      << "Отпечаток сертификата: "
      << (config->fingerprint.empty() ? "не задан (сертификат проверяется как обычно)" : config->fingerprint) << "\n";
  return 0;
}

// What still decides over the user's hub.json.
std::string stronger(const Engine& engine) {
  const auto& env = engine.setup().environment;
  if (auto url = env.find("LUMISAFE_HUB_URL"); url != env.end() && isHubUrl(url->second))
    return "переменная окружения LUMISAFE_HUB_URL";
  return "файл " + (engine.resources() / "hub.json").string();
}

}  // namespace

constexpr const char* kHelp = "Справка: lumisafe-cli hub --help\n";

int hubCommand(Engine& engine, const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
  if (arguments.empty()) return show(engine, out);
  std::string fingerprint;
  std::vector<std::string> words;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] != "--fingerprint") {
      words.push_back(arguments[i]);
    } else if (i + 1 < arguments.size()) {
      fingerprint = arguments[++i];
    } else {
      err << "lumisafe-cli: после --fingerprint нужен отпечаток\n" << kHelp;
      return 2;
    }
  }
  if (words.size() != 2 || words[0] != "set") {
    err << "lumisafe-cli: неверные аргументы: lumisafe-cli hub [set URL [--fingerprint HEX]]\n" << kHelp;
    return 2;
  }
  try {
    const bool inEffect = engine.setHub(words[1], fingerprint);
    out << "Сервер записан в " << engine.userHubFile().string() << "\n";
    if (!inEffect)
      out << "Но сейчас действует другой сервер: его задаёт " << stronger(engine) << ", и он важнее.\n";
  } catch (const VaultError& error) {
    err << "lumisafe-cli: " << error.message << "\n";
    return 1;
  }
  out.flush();
  return 0;
}

}  // namespace lumisafe::cli
