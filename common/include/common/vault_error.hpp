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

// The text a failure shows the user: a VaultError's message, another exception's what(), and a plain
// "unexpected error" for anything else that was thrown.
std::string errorText(const std::exception_ptr& error);

}  // namespace lumisafe
