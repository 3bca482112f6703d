#pragma once

#include "command_line.hpp"
#include "server/storage.hpp"
#include "server/hub_folder.hpp"

#include <optional>
#include <string>

namespace lumisafe::server::cli {

// Each returns the process's exit status; it writes what it did to standard output and problems to
// standard error.
int initCommand(const CommandLine& line);
int serveCommand(const CommandLine& line);
int inviteCommand(const CommandLine& line);
int accountsCommand(const CommandLine& line);
int deleteAccountCommand(const CommandLine& line);
int revokeSessionsCommand(const CommandLine& line);
int deletePhotoCommand(const CommandLine& line);
int invitationsCommand(const CommandLine& line);
int migrateCommand(const CommandLine& line);

// The data folder of the command line, made where missing (`init`) or as made before (every other
// command); none after telling the operator why not.
std::optional<HubFolder> prepareFolder(const CommandLine& line);
std::optional<HubFolder> openFolder(const CommandLine& line);
// The folder's settings with the command line's options laid over them; none after telling the
// operator which value does not parse.
std::optional<HubSettings> settingsWith(const HubFolder& folder, const CommandLine& line);
// Makes the hub's own certificate if it needs one and returns the fingerprint clients pin; none after
// telling the operator why not.
std::optional<std::string> readyIdentity(const HubFolder& folder, const HubSettings& settings);
// The fingerprint hub.json carries for this identity: none ("") when the system's authorities vouch for
// the certificate and its name, so clients verify it the ordinary way and a renewed certificate breaks
// none of them; the leaf's fingerprint, to pin, otherwise.
std::string clientPin(const HubFolder& folder, const HubSettings& settings, const std::string& fingerprint);
// The folder's database (its SQLite file, or the PostgreSQL database its settings name), ready for use;
// none after telling the operator why not.
std::unique_ptr<Storage> openDatabase(const HubFolder& folder, const HubSettings& settings);
// The same, with the command line's --database over the settings'.
std::unique_ptr<Storage> openDatabase(const HubFolder& folder, const CommandLine& line);

}  // namespace lumisafe::server::cli
