// The hub's answer to an upload probe ("what do you hold of this file?"): the first byte picks the status,
// the rest is the body.

#include "fuzz_check.hpp"
#include "resumable_upload.hpp"

using lumisafe::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  if (size == 0) return 0;
  constexpr int kStatuses[] = {200, 200, 200, 201, 204, 404, 500, 0};
  const int status = kStatuses[data[0] % std::size(kStatuses)];
  const lumisafe::UploadProbe probe =
      lumisafe::readUploadProbe(status, lumisafe::fuzz::text(data + 1, size - 1));
  if (status != 200) {
    require(probe.failure != lumisafe::UploadOutcome::sent, "a probe read from an answer other than 200");
    return 0;
  }
  if (probe.failure != lumisafe::UploadOutcome::sent) return 0;
  // The offset seeks into the file: never before its start, and always there when the hub lacks the file.
  require(probe.exists || probe.offset.has_value(), "a missing file without an offset");
  if (probe.offset) require(*probe.offset >= 0, "a negative offset");
  return 0;
}
