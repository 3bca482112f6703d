#include "app_fixture.hpp"

#include "common/content_hash.hpp"

namespace lumisafe::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kChooserTitle = "Куда восстановить фотографии и видео";

// The window's bridge asks the user where to restore, whatever folder the page names: the page's folder is
// never written, and a chooser the user closes starts nothing. "restore.open" then has no folder to show,
// whatever the page sends, and "restore.stop" is answered.
TEST_F(AppTest, RestoreThroughTheWindowsBridgeAsksTheUserForItsFolder) {
  const std::string bytes(300'000, 'm');
  const Value listing = Value::array(
      {Value{{"sha", sha256Hex(bytes)}, {"name", "Море.jpg"}, {"taken", 0}, {"size", bytes.size()}}});
  hub->reply("GET", "/v1/photos/" + sha256Hex(bytes), Reply{200, bytes, "application/octet-stream"});
  hub->reply("GET", "/v1/photos?limit=500", Reply{200, toJson(Value{{"items", listing}, {"next", nullptr}})});

  // The desktop's handler for folders, in this test's own data and configuration folders: it notes what it
  // was asked to show.
  const fs::path opened = sandbox / "opened";
  const fs::path opener = sandbox / "opener";
  writeFile(opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened.string() + "'\n");
  fs::permissions(opener, fs::perms::owner_all);
  writeFile(
      sandbox / "data" / "applications" / "lumisafe-test-folders.desktop",
      "[Desktop Entry]\nType=Application\nName=Folders\nNoDisplay=true\nMimeType=inode/directory;\nExec=\"" +
          opener.string() + "\" %f\n");
  writeFile(config() / "mimeapps.list",
            "[Default Applications]\ninode/directory=lumisafe-test-folders.desktop\n");
  environment["XDG_DATA_HOME"] = (sandbox / "data").string();

  auto app = launchLoaded();
  auto send = [&](const std::string& method, Value args = Value::object()) {
    const std::size_t before = reports("called").size();
    command({{"do", "call"}, {"method", method}, {"args", std::move(args)}});
    return before;
  };
  auto answer = [&](const std::string& method, std::size_t before) {
    std::optional<std::string> error;
    eventually(
        [&] {
          const auto all = reports("called");
          if (all.size() <= before) return false;
          EXPECT_EQ(all.back().at("method"), method);
          error = all.back().at("error");
          return true;
        },
        kStep);
    return error.value_or("(no answer)");
  };
  auto chooser = [&] {
    std::string found;
    eventually(
        [&] {
          const std::string out =
              shellOutput(std::string("timeout 10 xdotool search --onlyvisible --name '^") + kChooserTitle +
                          "$' 2>/dev/null");
          found = out.substr(0, out.find('\n'));
          return !found.empty();
        },
        kStep);
    return found;
  };

  EXPECT_EQ(answer("restore.open", send("restore.open")), "Папка не найдена") << "no restore yet";
  const fs::path named = sandbox / "Восстановленные";
  const std::size_t asked = send("restore.start", {{"folder", named.string()}});
  const std::string shown = chooser();
  ASSERT_FALSE(shown.empty()) << "the page's folder was taken without asking";
  keys(shown, "Escape");
  EXPECT_EQ(answer("restore.start", asked), "Не выбрана папка");
  EXPECT_FALSE(fs::exists(named));
  for (const RecordedRequest& request : hub->requests())
    EXPECT_FALSE(request.target.starts_with("/v1/photos")) << request.target;

  EXPECT_EQ(answer("restore.open", send("restore.open", {{"folder", "/"}})), "Папка не найдена");
  EXPECT_FALSE(fs::exists(opened)) << "a folder was shown";
  EXPECT_EQ(answer("restore.stop", send("restore.stop")), "");
}

}  // namespace
}  // namespace lumisafe::testing
