#include "folders_command.hpp"

#include "common/json.hpp"

namespace lumisafe::cli {

int foldersCommand(const Engine& engine, bool json, std::ostream& out) {
  const auto folders = engine.folders();
  if (json) {
    Value paths = Value::array();
    for (const auto& folder : folders) paths.push_back(folder.string());
    out << toJsonLenient(paths) << std::endl;
    return 0;
  }
  if (folders.empty()) out << "Папки для копирования не выбраны: назовите их через --library ПАПКА\n";
  for (const auto& folder : folders) out << folder.string() << "\n";
  out.flush();
  return 0;
}

}  // namespace lumisafe::cli
