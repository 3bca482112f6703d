#pragma once

#include <string>

namespace lumisafe {

// A random (version 4) UUID in its canonical upper-case form, 36 characters with hyphens.
std::string newUuid();

}  // namespace lumisafe
