/*
 * Checks how WindowFrames reads and writes window sizes in a JSON file. Loading is tested on
 * hand-written text, saving by loading the result again through the same object.
 */
#include "app/window_frame.hpp"
#include "support/sandbox.hpp"

#include <gtest/gtest.h>

namespace lumisafe {
namespace {

using testing::Sandbox;
using testing::readFile;
using testing::writeFile;

// Sizes outside the limits are brought to the nearest one: 100 by 90 becomes 420 by 560, and a
// width of 99999999999, too large for 32 bits, becomes 32768. A size that is missing, fractional
// or a string gives no frame at all, while a "maximized" that is not a boolean only reads as
// false.
TEST(WindowFrames, ReadsWhatWasRememberedWithinLimits) {
  struct Case {
    const char* file;
    std::optional<WindowFrame> expected;
  } cases[] = {
      {R"({"main":{"width":900,"height":640,"maximized":true}})", WindowFrame{900, 640, true}},
      {R"({"main":{"width":900,"height":640}})", WindowFrame{900, 640, false}},
      {R"({"main":{"width":100,"height":90,"maximized":false}})", WindowFrame{420, 560, false}},
      {R"({"main":{"width":-5,"height":0}})", WindowFrame{420, 560, false}},
      {R"({"main":{"width":99999999999,"height":700}})", WindowFrame{32768, 700, false}},
      {R"({"main":{"width":900,"height":640,"maximized":"yes"}})", WindowFrame{900, 640, false}},
      {R"({"main":{"width":900.5,"height":640}})", std::nullopt},
      {R"({"main":{"width":"900","height":640}})", std::nullopt},
      {R"({"main":{"height":640}})", std::nullopt},
      {R"({"main":[900,640]})", std::nullopt},
      {R"({"other":{"width":900,"height":640}})", std::nullopt},
      {R"([1,2])", std::nullopt},
      {"{\"main\":{\"width\":900,", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    Sandbox sandbox;
    writeFile(sandbox / "windows.json", c.file);
    EXPECT_EQ(WindowFrames(sandbox / "windows.json").load("main"), c.expected) << c.file;
  }
}

TEST(WindowFrames, NothingRememberedWithoutAFile) {
  Sandbox sandbox;
  EXPECT_EQ(WindowFrames(sandbox / "missing" / "windows.json").load("main"), std::nullopt);
}

// Neither folder above the file exists yet, so the first save has to make both. The second save of
// "main" replaces the first and leaves "other" alone.
TEST(WindowFrames, SavingKeepsOtherWindowsAndCreatesTheFolder) {
  Sandbox sandbox;
  const auto file = sandbox / "config" / "lumisafe.test" / "windows.json";
  WindowFrames frames(file);
  frames.save("other", {500, 600, false});
  frames.save("main", {1000, 700, false});
  frames.save("main", {1200, 800, true});
  // The parentheses keep the macro from splitting the braced values at their commas.
  EXPECT_EQ(frames.load("main"), (WindowFrame{1200, 800, true}));
  EXPECT_EQ(frames.load("other"), (WindowFrame{500, 600, false}));
}

// Text that does not parse must not stop a save.
TEST(WindowFrames, SavingOverACorruptFileStartsAfresh) {
  Sandbox sandbox;
  writeFile(sandbox / "windows.json", "not json");
  WindowFrames frames(sandbox / "windows.json");
  frames.save("main", {800, 600, false});
  EXPECT_EQ(frames.load("main"), (WindowFrame{800, 600, false}));
}

}  // namespace
}  // namespace lumisafe
