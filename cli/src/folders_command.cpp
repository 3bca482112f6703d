#include "folders_command.hpp"

namespace lumisafe::cli {

int foldersCommand(const Engine& engine, std::ostream& out) {
  const auto folders = engine.folders();
  if (folders.empty()) out << "Папки для копирования не выбраны: назовите их через --library ПАПКА\n";
  for (const auto& folder : folders) out << folder.string() << "\n";
  out.flush();
  return 0;
}

}  // namespace lumisafe::cli
