// The JSON body of the hub's register and login requests.

#include "credentials_body.hpp"
#include "fuzz_check.hpp"
#include "server/chunk_headers.hpp"

using lumisafe::fuzz::require;
using namespace lumisafe::server;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view body = lumisafe::fuzz::text(data, size);
  for (const bool withInvite : {false, true}) {
    const auto read = readCredentials(body, withInvite);
    if (const auto* fault = std::get_if<BodyFault>(&read)) {
      require(fault->status >= 400 && fault->status < 500 && *fault->text,
              "a refusal that is not a client error");
      continue;
    }
    // Stored with the account and shown in its listings.
    const Credentials& given = std::get<Credentials>(read);
    require(!given.login.empty() && isPlainText(given.login) && isPlainText(given.device),
            "a login or device that is not plain text");
    require(given.key.size() == 64, "a derived key of the wrong length");
  }
  return 0;
}
