/*
 * Checks how the engine serves and saves the pictures kept on the hub. A picture is named by the
 * SHA-256 of its content; it is looked for in the cache, fetched from the hub if it is not there,
 * and kept for the next time. Thumbnails come back as bytes, originals as an open file, and saving
 * copies an original into Downloads. The tests count the hub's requests to tell a cached answer
 * from a fetched one.
 */
#include "common/content_hash.hpp"
#include "common/files.hpp"
#include "common/vault_error.hpp"
#include "engine_fixture.hpp"

namespace lumisafe::testing {
namespace {

// The length 4 is needed because the text begins with a zero byte: without it the string would end
// there and lose the first four bytes.
const std::string kHeic = std::string("\0\0\0\x18", 4) + "ftypheic....";
const std::string kSha = sha256Hex(kHeic);
const std::string kOriginal = "ORIGINAL";
const std::string kOriginalSha = sha256Hex(kOriginal);

// Takes either form of picture. A file is read from offset 0 and up to 4096 bytes, ample for the
// contents used here; a failed read gives an empty string, so the comparison fails rather than the
// resize.
std::string readWhole(const Picture& picture) {
  if (!picture.file) return picture.bytes;
  std::string out(4096, '\0');
  const ssize_t got = readAllAt(picture.file->get(), out.data(), out.size(), 0);
  out.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return out;
}

class EnginePicturesTest : public EngineFixture {
 protected:
  std::filesystem::path originals() const { return box / "support" / "cache" / "originals"; }
  std::filesystem::path cachedOriginal(const std::string& sha) const {
    return originals() / sha256Hex("ivan@example.org") / sha;
  }

  // Gives the message of a failed save. A save that succeeds gives "(saved)", which matches no
  // expected message, so it fails the test too.
  std::string saveError(Engine& engine, const std::string& sha, const std::string& name) {
    try {
      engine.saveOriginal(sha, name);
    } catch (const VaultError& e) {
      return e.message;
    }
    return "(saved)";
  }
};

TEST_F(EnginePicturesTest, HubPicturesAreFetchedOnceThenServedFromTheCache) {
  hub.reply("GET", "/v1/photos/" + kSha + "/thumb", {200, "\xFF\xD8thumb", "image/jpeg"});
  hub.reply("GET", "/v1/photos/" + kSha, {200, kHeic, "image/heic"});
  auto engine = signedIn();
  // Taken after the sign-in, so that only the writes of the pictures are measured.
  const std::uint64_t flushes = replaceFlushCount();
  for (int round = 0; round < 2; ++round) {
    auto thumb = engine->picture("thumb", kSha);
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->bytes, "\xFF\xD8thumb");
    EXPECT_EQ(thumb->mime, "image/jpeg");
    auto orig = engine->picture("orig", kSha);
    ASSERT_TRUE(orig);
    EXPECT_EQ(orig->mime, "image/heic");
    ASSERT_TRUE(orig->file) << "an original is streamed from its file";
    EXPECT_EQ(readWhole(*orig), kHeic);
  }
  // One request for the thumbnail and one for the original, both in the first round; without the
  // cache there would be four.
  EXPECT_EQ(hub.requests().size(), 2u);
  EXPECT_EQ(replaceFlushCount(), flushes) << "a cache needs its files whole, not flushed to disk";
  EXPECT_EQ(readFileBytes(box / "support" / "cache" / ("thumb-" + kSha)), "\xFF\xD8thumb");
  EXPECT_EQ(readFileBytes(cachedOriginal(kSha)), kHeic);
}

TEST_F(EnginePicturesTest, NoPictureWithoutAValidRequestOrAnswer) {
  writeFile(box / "support" / "cache" / ("thumb-" + kSha), "cached");
  hub.reply("GET", "/v1/photos/" + std::string(64, 'c') + "/thumb", {404, "{}"});
  hub.reply("GET", "/v1/photos/" + std::string(64, 'd') + "/thumb", {200, ""});
  {
    auto signedOut = make();
    EXPECT_FALSE(signedOut->picture("thumb", kSha)) << "signed out: not even a cached picture";
  }
  auto engine = signedIn();
  // Still 64 characters, but with a capital letter: names are taken in lower-case hex only. This
  // and the two unknown kinds send nothing, so the two requests counted below are the 404 and the
  // empty answer.
  EXPECT_FALSE(engine->picture("thumb", "A" + kSha.substr(1)));
  EXPECT_FALSE(engine->picture("Thumb", kSha));
  EXPECT_FALSE(engine->picture("lthumb", kSha));
  EXPECT_FALSE(engine->picture("thumb", std::string(64, 'c')));
  EXPECT_FALSE(engine->picture("thumb", std::string(64, 'd')));
  EXPECT_EQ(hub.requests().size(), 2u);
  EXPECT_FALSE(std::filesystem::exists(box / "support" / "cache" / ("thumb-" + std::string(64, 'c'))));
  auto cached = engine->picture("thumb", kSha);
  ASSERT_TRUE(cached);
  // The cached text is no picture format, so it is served with the general type.
  EXPECT_EQ(cached->mime, "application/octet-stream");
}

// A link planted in the cache would serve any file the user can read as a picture of the hub's.
TEST_F(EnginePicturesTest, CacheLinksAreNeitherServedNorWrittenThrough) {
  writeFile(box / "private.txt", "root:x:0:0");
  const auto cache = box / "support" / "cache";
  std::filesystem::create_directories(cache);
  std::filesystem::create_directories(cachedOriginal(kSha).parent_path());
  std::filesystem::create_symlink(box / "private.txt", cachedOriginal(kSha));
  std::filesystem::create_symlink(box / "private.txt", cache / ("thumb-" + kSha));
  hub.reply("GET", "/v1/photos/" + kSha, {200, kHeic, "image/heic"});
  hub.reply("GET", "/v1/photos/" + kSha + "/thumb", {404, "{}"});
  auto engine = signedIn();

  auto orig = engine->picture("orig", kSha);
  ASSERT_TRUE(orig);
  EXPECT_EQ(readWhole(*orig), kHeic);
  // The hub answers 404 here, so a picture could only have come through the link.
  EXPECT_FALSE(engine->picture("thumb", kSha));
  EXPECT_EQ(hub.requests().size(), 2u);
  // Writing through the link would have put the fetched bytes here; instead the link itself gave
  // way to a real file.
  EXPECT_EQ(readFileBytes(box / "private.txt"), "root:x:0:0");
  EXPECT_FALSE(std::filesystem::is_symlink(cachedOriginal(kSha)));
  EXPECT_EQ(readFileBytes(cachedOriginal(kSha)), kHeic);
}

TEST_F(EnginePicturesTest, OriginalsAreSavedUnderAFreeNameAndNeverOverwrite) {
  hub.reply("GET", "/v1/photos/" + kOriginalSha, {200, kOriginal});
  auto engine = signedIn();
  writeFile(box / "Downloads" / "IMG_1.HEIC", "the user's own file");
  // The rows run in order in one folder, and each depends on the files left by those before:
  // IMG_1.HEIC is the user's, so the first save takes "IMG_1 2.HEIC" and the second "IMG_1
  // 3.HEIC".
  struct Case {
    const char* name;
    const char* savedAs;
  } cases[] = {
      {"IMG_1.HEIC", "IMG_1 2.HEIC"},
      {"IMG_1.HEIC", "IMG_1 3.HEIC"},
      {"../../etc/passwd", "passwd"},
      {"два:слова.jpg", "слова.jpg"},
      {"", "photo"},
      {"", "photo 2"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(engine->saveOriginal(kOriginalSha, c.name), box / "Downloads" / c.savedAs) << c.name;
  EXPECT_EQ(readFileBytes(box / "Downloads" / "IMG_1.HEIC"), "the user's own file");
  EXPECT_EQ(readFileBytes(box / "Downloads" / "photo 2"), "ORIGINAL");
  EXPECT_FALSE(std::filesystem::exists(box / "etc"));
}

TEST_F(EnginePicturesTest, SaveFailuresCarryTheUsersMessage) {
  const std::string damagedSha = std::string(64, 'd');
  hub.reply("GET", "/v1/photos/" + kSha, {500, "{}"});
  // The answer is a 200, but its bytes do not hash to the name asked for, so it counts as a failed
  // download.
  hub.reply("GET", "/v1/photos/" + damagedSha, {200, "bytes of another file"});
  EXPECT_EQ(saveError(*make(), kSha, "x.jpg"), "Нужно войти");
  auto engine = signedIn();
  // A malformed name gets the same message as a missing session, even when signed in.
  EXPECT_EQ(saveError(*engine, "A" + kSha.substr(1), "x.jpg"), "Нужно войти");
  EXPECT_EQ(saveError(*engine, kSha, "x.jpg"), "Не удалось скачать");
  EXPECT_EQ(saveError(*engine, damagedSha, "x.jpg"), "Не удалось скачать");
  EXPECT_FALSE(engine->picture("orig", damagedSha));
  EXPECT_FALSE(std::filesystem::exists(box / "Downloads" / "x.jpg"));
  // is_empty throws if the folder is missing, so this also needs the folder to have been made.
  EXPECT_TRUE(std::filesystem::is_empty(cachedOriginal(kSha).parent_path())) << "nothing wrong is kept";
}

// The originals seen are the account's own: the cache goes with the session.
TEST_F(EnginePicturesTest, SignOutEmptiesTheOriginalsCache) {
  hub.reply("GET", "/v1/photos/" + kOriginalSha, {200, kOriginal});
  auto engine = signedIn();
  engine->saveOriginal(kOriginalSha, "a.jpg");
  // Without this, the missing folder at the end could mean that nothing was ever cached.
  ASSERT_EQ(readFileBytes(cachedOriginal(kOriginalSha)), kOriginal);
  engine->saveOriginal(kOriginalSha, "b.jpg");
  EXPECT_EQ(hub.requests().size(), 1u) << "the second save copies from the cache";
  engine->signOut();
  settle();
  EXPECT_FALSE(std::filesystem::exists(originals()));
  EXPECT_EQ(readFileBytes(box / "Downloads" / "b.jpg"), kOriginal);
}

}  // namespace
}  // namespace lumisafe::testing
