// The hub's answer to a sign-in or registration: the first byte picks the status, the rest is the body.

#include "common/vault_error.hpp"
#include "fuzz_check.hpp"
#include "hub/hub_client.hpp"

using lumisafe::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  if (size == 0) return 0;
  constexpr int kStatuses[] = {200, 200, 201, 204, 400, 401, 403, 409, 429, 500, 503};
  const int status = kStatuses[data[0] % std::size(kStatuses)];
  for (const char* path : {"/v1/auth/login", "/v1/auth/register"}) {
    try {
      const lumisafe::Value answer =
          lumisafe::HubClient::readAnswer(status, path, lumisafe::fuzz::text(data + 1, size - 1));
      require(answer.is_object(), "an answer that is not an object");
      const lumisafe::AccountTokens tokens = lumisafe::HubClient::readTokens(answer);
      require(tokens.token.size() < size && tokens.email.size() < size, "a token longer than the answer");
    } catch (const lumisafe::VaultError& error) {
      // Shown to the user as it is.
      require(*error.what() != '\0', "a refusal without a message");
    }
  }
  return 0;
}
