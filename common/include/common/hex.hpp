#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace lumisafe {

// Digests and keys are written as lower-case hexadecimal, two digits a byte, no separator.
std::string toHex(std::span<const std::uint8_t> bytes);

}  // namespace lumisafe
