/*
 * Keeps nothing awake: begin ignores its text and returns null.
 */
#include "backup/keep_awake.hpp"

namespace lumisafe {

std::unique_ptr<KeepAwake::Activity> NoKeepAwake::begin(const std::string&) {
  return nullptr;
}

}  // namespace lumisafe
