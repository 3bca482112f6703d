#include "core/preference_store_file.hpp"
#include "support/sandbox.hpp"

#include <gtest/gtest.h>

namespace lumisafe {
namespace {

using testing::Sandbox;
using testing::writeFile;

// A settings file nested a million deep (written by hand, or by a broken program) reads as malformed, as
// any unreadable file does, rather than taking the application down when a setting is next written.
TEST(SettingsFileDepth, FileNestedTooDeepReadsAsEmpty) {
  Sandbox box;
  const auto file = box / "settings.json";
  writeFile(file, R"({"theme":"dark","deep":)" + std::string(1000000, '[') + std::string(1000000, ']') + "}");
  FilePreferenceStore store(file);
  EXPECT_FALSE(store.value("theme"));
  EXPECT_FALSE(store.value("deep"));
  store.set("theme", "light");
  EXPECT_EQ(store.string("theme"), "light");
  EXPECT_FALSE(store.value("deep"));
}

}  // namespace
}  // namespace lumisafe
