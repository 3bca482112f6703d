#include "app_fixture.hpp"

#include "common/content_hash.hpp"

namespace lumisafe::testing {
namespace {

namespace fs = std::filesystem;

// The window's bridge restores the hub's library into a folder the page names, opens that folder in the
// desktop's handler for folders (only that folder, whatever the page sends), and answers "restore.stop".
TEST_F(AppTest, RestoreThroughTheWindowsBridge) {
  struct Item {
    std::string name;
    std::string bytes;
  } items[] = {{"Море.jpg", std::string(300'000, 'm')}, {"clip.mov", "\x01\x02 clip"}};
  Value listing = Value::array();
  for (const Item& item : items) {
    const std::string sha = sha256Hex(item.bytes);
    listing.push_back(Value{{"sha", sha}, {"name", item.name}, {"taken", 0}, {"size", item.bytes.size()}});
    hub->reply("GET", "/v1/photos/" + sha, Reply{200, item.bytes, "application/octet-stream"});
  }
  hub->reply("GET", "/v1/photos?limit=500", Reply{200, toJson(Value{{"items", listing}, {"next", nullptr}})});

  // The desktop's handler for folders, in this test's own data and configuration folders: it notes what it
  // was asked to show.
  const fs::path opened = sandbox / "opened";
  const fs::path opener = sandbox / "opener";
  writeFile(opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened.string() + "'\n");
  fs::permissions(opener, fs::perms::owner_all);
  writeFile(sandbox / "data" / "applications" / "lumisafe-test-folders.desktop",
            "[Desktop Entry]\nType=Application\nName=Folders\nNoDisplay=true\nMimeType=inode/directory;\nExec=\"" +
                opener.string() + "\" %f\n");
  writeFile(config() / "mimeapps.list", "[Default Applications]\ninode/directory=lumisafe-test-folders.desktop\n");
  environment["XDG_DATA_HOME"] = (sandbox / "data").string();

  auto app = launchLoaded();
  auto call = [&](const std::string& method, Value args = Value::object()) {
    const std::size_t before = reports("called").size();
    command({{"do", "call"}, {"method", method}, {"args", std::move(args)}});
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

  EXPECT_EQ(call("restore.open"), "Папка не найдена") << "no restore yet";
  const fs::path folder = sandbox / "Восстановленные";
  ASSERT_EQ(call("restore.start", {{"folder", folder.string()}}), "");
  auto finished = waitReport("event", [&](const Report& r) {
    return r.at("restoreRunning") == "false" && r.at("restoreDone") == "2" && r.at("restoreFolder") == folder.string();
  });
  ASSERT_TRUE(finished) << readFile(sandbox / "app.log");
  EXPECT_EQ(finished->at("restoreTotal"), "2");
  EXPECT_EQ(finished->at("restoreBytes"), std::to_string(items[0].bytes.size() + items[1].bytes.size()));
  EXPECT_EQ(finished->at("restoreError"), "");
  for (const Item& item : items) EXPECT_EQ(readFile(folder / "Без даты" / item.name), item.bytes) << item.name;

  EXPECT_EQ(call("restore.open", {{"folder", "/"}}), "");
  EXPECT_TRUE(eventually([&] { return fs::exists(opened); }, kStep)) << "the folder was never shown";
  EXPECT_EQ(readFile(opened), folder.string() + "\n") << "the restore's folder, not the page's";

  EXPECT_EQ(call("restore.stop"), "");
}

}  // namespace
}  // namespace lumisafe::testing
