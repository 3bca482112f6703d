#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lumisafe {

// The type registry (shared-mime-info through GIO).

// The MIME type of a file by its name, reading its first bytes only when the name leaves the type uncertain.
// `readHead` returns those bytes. A camera RAW format the registry does not know is a photo all the same.
std::string guessMimeType(const std::string& fileName, const std::function<std::string()>& readHead);

// The registered MIME type of a type identifier (aliases resolved), or none when the registry does not know
// it.
std::optional<std::string> registeredMimeType(std::string_view typeIdentifier);

}  // namespace lumisafe
