/*
 * Keeps a hub's data folder on disk together with the settings stored in it as JSON, and works out
 * from those settings the certificate paths, the host clients use and their configuration.
 * Everything starts in prepare, which makes the folders and then reads the settings file, or
 * writes one holding the defaults; open adds the demand that this file is there already. Functions
 * that take a HubSettings use the values handed in, not the stored copy, so a caller can pass
 * changed settings without saving them.
 */
#include "server/hub_folder.hpp"

#include "common/files.hpp"
#include "common/json.hpp"
#include "server/lan_address.hpp"
#include "server/tls_identity.hpp"

#include <unistd.h>

#include <array>
#include <system_error>

namespace lumisafe::server {
namespace {

// Its presence in a folder is what marks the folder as a hub's; open relies on that.
constexpr const char* kSettingsFile = "settings.json";

// The array starts zeroed and its last byte is held back from gethostname, so the text is
// terminated even if a long name is cut short.
std::string machineName() {
  std::array<char, 256> name{};
  if (gethostname(name.data(), name.size() - 1) != 0 || name[0] == '\0') return "localhost";
  return name.data();
}

// These values can be listened on but tell a client nothing about where to connect, so hostOf has
// to look further.
bool isWildcard(const std::string& address) {
  return address.empty() || address == "0.0.0.0" || address == "::";
}

std::string hostOf(const HubSettings& settings) {
  if (!settings.host.empty()) return settings.host;
  if (!isWildcard(settings.address)) return settings.address;
  return lanAddress().value_or(machineName());
}

// A member that is missing or of the wrong type leaves the target as it was, so the default stands
// and a settings file with fewer members still loads.
template <typename T>
void readMember(const Value& object, const char* name, T& into) {
  auto found = object.find(name);
  if (found == object.end()) return;
  if constexpr (std::is_same_v<T, std::string>) {
    if (found->is_string()) into = found->template get<std::string>();
  } else {
    // Negative and fractional numbers are ignored: -1 is an integer but fails the sign test, and
    // 1.5 is no integer at all.
    if (found->is_number_unsigned() ||
        (found->is_number_integer() && found->template get<std::int64_t>() >= 0))
      into = found->template get<T>();
  }
}

}  // namespace

std::optional<HubFolder> HubFolder::prepare(const std::filesystem::path& root, std::string& problem) {
  std::error_code error;
  std::filesystem::create_directories(root, error);
  if (error) {
    problem = "Не удалось создать папку " + root.string() + ": " + error.message();
    return std::nullopt;
  }
  // Photos and keys are private to the hub's own user.
  std::filesystem::permissions(root, std::filesystem::perms::owner_all, error);
  // Made absolute so that paths built from it keep their meaning if the working directory changes.
  HubFolder folder(std::filesystem::absolute(root, error));
  for (const auto& sub : {folder.objects(), folder.uploads(), folder.root_ / "tls"}) {
    std::filesystem::create_directories(sub, error);
    if (error) {
      problem = "Не удалось создать папку " + sub.string() + ": " + error.message();
      return std::nullopt;
    }
  }
  const std::filesystem::path settingsFile = folder.root_ / kSettingsFile;
  if (std::filesystem::exists(settingsFile, error)) {
    const std::optional<std::string> text = readFileBytes(settingsFile);
    const std::optional<Value> parsed = text ? parseJson(*text) : std::nullopt;
    // A settings file that can't be read or parsed stops the start; it is not replaced by
    // defaults, which would lose what the owner had set.
    if (!parsed || !parsed->is_object()) {
      problem = "Файл настроек повреждён: " + settingsFile.string();
      return std::nullopt;
    }
    HubSettings& s = folder.settings_;
    readMember(*parsed, "address", s.address);
    readMember(*parsed, "port", s.port);
    readMember(*parsed, "host", s.host);
    readMember(*parsed, "quota", s.quota);
    readMember(*parsed, "certificate", s.certificate);
    readMember(*parsed, "key", s.key);
    readMember(*parsed, "connectionsPerAddress", s.connectionsPerAddress);
    readMember(*parsed, "handshakeSeconds", s.handshakeSeconds);
    readMember(*parsed, "headerSeconds", s.headerSeconds);
    readMember(*parsed, "mostHeaders", s.mostHeaders);
    readMember(*parsed, "mostHeaderBytes", s.mostHeaderBytes);
    readMember(*parsed, "database", s.database);
    readMember(*parsed, "databaseConnections", s.databaseConnections);
  } else if (!folder.save(folder.settings_)) {
    problem = "Не удалось записать " + settingsFile.string();
    return std::nullopt;
  }
  return folder;
}

std::optional<HubFolder> HubFolder::open(const std::filesystem::path& root, std::string& problem) {
  std::error_code error;
  // Checked before prepare, which would otherwise turn a mistyped path into a new hub folder.
  if (!std::filesystem::is_regular_file(root / kSettingsFile, error)) {
    problem = "Не папка хаба: " + root.string() + " (новую создаёт lumisafe-hub init " + root.string() + ")";
    return std::nullopt;
  }
  return prepare(root, problem);
}

std::string HubFolder::host(const HubSettings& settings) const {
  return hostOf(settings);
}

bool HubFolder::save(const HubSettings& settings) {
  const Value document = {{"address", settings.address},
                          {"port", settings.port},
                          {"host", settings.host},
                          {"quota", settings.quota},
                          {"certificate", settings.certificate},
                          {"key", settings.key},
                          {"connectionsPerAddress", settings.connectionsPerAddress},
                          {"handshakeSeconds", settings.handshakeSeconds},
                          {"headerSeconds", settings.headerSeconds},
                          {"mostHeaders", settings.mostHeaders},
                          {"mostHeaderBytes", settings.mostHeaderBytes},
                          {"database", settings.database},
                          {"databaseConnections", settings.databaseConnections}};
  // The file goes first: if writing fails, the settings in memory stay as they were and still
  // match the disk.
  if (!replaceFileAtomically(root_ / kSettingsFile, document.dump(2) + "\n")) return false;
  settings_ = settings;
  return true;
}

// A configured path is used as given, so a relative one counts from the working directory, not
// from the hub's folder.
std::filesystem::path HubFolder::certificateFile(const HubSettings& settings) const {
  return settings.certificate.empty() ? root_ / "tls" / "certificate.pem"
                                      : std::filesystem::path(settings.certificate);
}

std::filesystem::path HubFolder::keyFile(const HubSettings& settings) const {
  return settings.key.empty() ? root_ / "tls" / "key.pem" : std::filesystem::path(settings.key);
}

std::string HubFolder::url(const HubSettings& settings, int port) const {
  const std::string host = hostOf(settings);
  const bool literal6 = host.find(':') != std::string::npos;
  return "https://" + (literal6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// Returns the very text written, so the caller can show it without reading the file back.
std::optional<std::string> HubFolder::writeClientConfig(const std::string& url,
                                                        const std::string& fingerprint) const {
  const std::string text = Value{{"url", url}, {"fingerprint", fingerprint}}.dump(2) + "\n";
  if (!replaceFileAtomically(clientConfig(), text, 0644)) return std::nullopt;
  return text;
}

bool ensureIdentity(const HubFolder& folder, const HubSettings& settings, std::string& problem) {
  const std::filesystem::path certificate = folder.certificateFile(settings), key = folder.keyFile(settings);
  std::error_code error;
  const bool present = std::filesystem::exists(certificate, error) && std::filesystem::exists(key, error);
  // Once either path is configured the files are the owner's: both paths must be set and both
  // files exist, and nothing is generated. A configured certificate with no key path fails even if
  // the default key file is there.
  if (!settings.certificate.empty() || !settings.key.empty()) {
    if (settings.certificate.empty() || settings.key.empty() || !present) {
      problem = "Нужны оба файла, сертификат и ключ: " + certificate.string() + ", " + key.string();
      return false;
    }
    return true;
  }
  if (present) return true;
  // Also reached when just one of the two default files exists, since a certificate is of no use
  // without its own key. The certificate names the same host that url gives to clients.
  if (!makeSelfSigned(certificate, key, {hostOf(settings)})) {
    problem = "Не удалось создать сертификат в " + certificate.parent_path().string();
    return false;
  }
  return true;
}

}  // namespace lumisafe::server
