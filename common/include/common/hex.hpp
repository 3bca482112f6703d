#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace lumisafe {

// Digests and keys are written as lower-case hexadecimal, two digits a byte, no separator.
std::string toHex(std::span<const std::uint8_t> bytes);

// The value of one hexadecimal digit of either case, or -1 for any other character.
int hexDigitValue(char c);

}  // namespace lumisafe
