#pragma once

#include <string>
#include <string_view>
#include <variant>

namespace lumisafe::server {

// What register and login send, checked.
struct Credentials {
  std::string login;
  std::string key;
  std::string invite;
  std::string device;
};

// Why a body was refused: the status and the error text to answer with.
struct BodyFault {
  int status = 400;
  const char* text = "";
};

// Reads and checks a register (`withInvite`) or login body.
std::variant<Credentials, BodyFault> readCredentials(std::string_view body, bool withInvite);

}  // namespace lumisafe::server
