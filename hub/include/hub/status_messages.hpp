#pragma once

#include "common/json.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace lumisafe {

inline constexpr std::string_view kNoConnection = "Нет связи с сервером";

// The user's message for a `call` answer, or none for success (2xx).
std::optional<std::string> statusMessage(int status, std::string_view path, const Value& answer);

}  // namespace lumisafe
