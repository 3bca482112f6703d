#pragma once

#include <exception>
#include <string>

namespace lumisafe {

// The one error a user sees: `message` is a Russian text shown verbatim.
struct VaultError : std::exception {
  explicit VaultError(std::string text) : message(std::move(text)) {}
  const char* what() const noexcept override { return message.c_str(); }

  std::string message;
};

}  // namespace lumisafe
