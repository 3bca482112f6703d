#pragma once

#include "common/file_descriptor.hpp"

#include <filesystem>
#include <string>

namespace lumisafe {

// The name of a fresh export of the library file `fileName`: a new UUID, "-", and the file name, shortened
// from the front if the whole would not fit in one path component.
std::string exportName(const std::string& fileName);

// Whether `name` is one that exportName made.
bool isExportName(const std::string& name);

// Takes the exports folder for a run: creates it, and unless another process is backing up into it right now
// removes every export left in it (by a run that was killed). The returned lock is held for the run and is
// released by the system when the process dies; it is empty when the folder was not taken.
FileDescriptor takeExportsFolder(const std::filesystem::path& folder);

}  // namespace lumisafe
