// lumisafe-cli restore against a real lumisafe-hub: what a backup sent comes back byte for byte.
#include "end_to_end_fixture.hpp"

#include <set>

namespace lumisafe::testing {
namespace {

// The contents of every file under `folder`, leaving out the restore's own working folder.
std::multiset<std::string> contentsUnder(const std::filesystem::path& folder) {
  std::multiset<std::string> contents;
  for (auto it = std::filesystem::recursive_directory_iterator(folder); it != std::filesystem::end(it);
       ++it) {
    if (it->path().filename() == ".lumisafe-restore") {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) contents.insert(readFile(it->path()));
  }
  return contents;
}

TEST_F(EndToEndTest, RestoreBringsBackEveryItemByteForByteAndOnlyOnce) {
  const auto library = box / "library";
  std::multiset<std::string> sent;
  // Names that clash once laid out by date, a nested folder, Cyrillic and a photo larger than one piece.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"IMG_1.jpg", std::string(2000, 'a')},
      {"Отпуск/IMG_1.jpg", std::string(3000, 'b')},
      {"Отпуск/день 1/Море %D0.jpg", std::string(5 << 20, 'c') + "end"},
      {"видео.mp4", std::string(4000, 'd')},
  };
  for (const auto& [name, tail] : files) {
    const std::string bytes = (name.ends_with(".mp4") ? std::string("\0\0\0\x18"
                                                                    "ftypmp42",
                                                                    12)
                                                      : std::string("\xFF\xD8\xFF\xE0")) +
                              name + tail;
    writeFile(library / name, bytes);
    sent.insert(bytes);
  }
  registerAccount();
  ProgramResult backup = cli({"--library", library.string(), "backup"});
  ASSERT_EQ(backup.status, 0) << backup.out << backup.err;

  const auto folder = box / "restored";
  ProgramResult first = cli({"restore", folder.string(), "--jobs", "2"});
  EXPECT_EQ(first.status, 0) << first.out << first.err;
  EXPECT_NE(first.out.find("Готово: 4 из 4"), std::string::npos) << first.out;
  EXPECT_EQ(contentsUnder(folder), sent);

  ProgramResult second = cli({"restore", folder.string()});
  EXPECT_EQ(second.status, 0) << second.out << second.err;
  EXPECT_NE(second.out.find("Готово: 4 из 4, скачано 0 Б\n"), std::string::npos) << second.out;
  EXPECT_EQ(contentsUnder(folder), sent);
}

TEST_F(EndToEndTest, RestoreNeedsAnAccountAndAFolderItCanWrite) {
  ProgramResult signedOut = cli({"restore", (box / "restored").string()});
  EXPECT_EQ(signedOut.status, 1);
  EXPECT_EQ(signedOut.err, "lumisafe-cli: not signed in: run lumisafe-cli login LOGIN first\n");

  registerAccount();
  writeFile(box / "a file", "x");
  ProgramResult unwritable = cli({"restore", (box / "a file" / "restored").string()});
  EXPECT_EQ(unwritable.status, 1) << unwritable.out << unwritable.err;
  EXPECT_NE(unwritable.out.find("Папка недоступна для записи"), std::string::npos) << unwritable.out;
}

}  // namespace
}  // namespace lumisafe::testing
