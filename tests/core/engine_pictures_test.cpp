#include "common/files.hpp"
#include "common/vault_error.hpp"
#include "engine_fixture.hpp"

namespace lumisafe::testing {
namespace {

const std::string kSha = std::string(63, 'a') + "b";

class EnginePicturesTest : public EngineFixture {
 protected:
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
  hub.reply("GET", "/v1/photos/" + kSha, {200, std::string("\0\0\0\x18", 4) + "ftypheic....", "image/heic"});
  auto engine = signedIn();
  const std::uint64_t flushes = replaceFlushCount();
  for (int round = 0; round < 2; ++round) {
    auto thumb = engine->picture("thumb", kSha);
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->bytes, "\xFF\xD8thumb");
    EXPECT_EQ(thumb->mime, "image/jpeg");
    auto orig = engine->picture("orig", kSha);
    ASSERT_TRUE(orig);
    EXPECT_EQ(orig->mime, "image/heic");
  }
  EXPECT_EQ(hub.requests().size(), 2u);
  EXPECT_EQ(replaceFlushCount(), flushes) << "a cache needs its files whole, not flushed to disk";
  EXPECT_EQ(readFileBytes(box / "support" / "cache" / ("thumb-" + kSha)), "\xFF\xD8thumb");
  EXPECT_TRUE(std::filesystem::exists(box / "support" / "cache" / ("orig-" + kSha)));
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
  EXPECT_FALSE(engine->picture("thumb", "A" + kSha.substr(1)));
  EXPECT_FALSE(engine->picture("Thumb", kSha));
  EXPECT_FALSE(engine->picture("lthumb", kSha));
  EXPECT_FALSE(engine->picture("thumb", std::string(64, 'c')));
  EXPECT_FALSE(engine->picture("thumb", std::string(64, 'd')));
  EXPECT_EQ(hub.requests().size(), 2u);
  EXPECT_FALSE(std::filesystem::exists(box / "support" / "cache" / ("thumb-" + std::string(64, 'c'))));
  auto cached = engine->picture("thumb", kSha);
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->mime, "application/octet-stream");
}

// A link planted in the cache would serve any file the user can read as a picture of the hub's.
TEST_F(EnginePicturesTest, CacheLinksAreNeitherServedNorWrittenThrough) {
  writeFile(box / "private.txt", "root:x:0:0");
  const auto cache = box / "support" / "cache";
  std::filesystem::create_directories(cache);
  std::filesystem::create_symlink(box / "private.txt", cache / ("orig-" + kSha));
  std::filesystem::create_symlink(box / "private.txt", cache / ("thumb-" + kSha));
  hub.reply("GET", "/v1/photos/" + kSha, {200, "\xFF\xD8" "from the hub", "image/jpeg"});
  hub.reply("GET", "/v1/photos/" + kSha + "/thumb", {404, "{}"});
  auto engine = signedIn();

  auto orig = engine->picture("orig", kSha);
  ASSERT_TRUE(orig);
  EXPECT_EQ(orig->bytes, "\xFF\xD8" "from the hub");
  EXPECT_FALSE(engine->picture("thumb", kSha));
  EXPECT_EQ(hub.requests().size(), 2u);
  EXPECT_EQ(readFileBytes(box / "private.txt"), "root:x:0:0");
  EXPECT_FALSE(std::filesystem::is_symlink(cache / ("orig-" + kSha)));
  EXPECT_EQ(readFileBytes(cache / ("orig-" + kSha)), "\xFF\xD8" "from the hub");
}

TEST_F(EnginePicturesTest, OriginalsAreSavedUnderAFreeNameAndNeverOverwrite) {
  hub.reply("GET", "/v1/photos/" + kSha, {200, "ORIGINAL"});
  auto engine = signedIn();
  writeFile(box / "Downloads" / "IMG_1.HEIC", "the user's own file");
  struct Case {
    const char* name;
    const char* savedAs;
  } cases[] = {
      {"IMG_1.HEIC", "IMG_1 2.HEIC"}, {"IMG_1.HEIC", "IMG_1 3.HEIC"}, {"../../etc/passwd", "passwd"},
      {"два:слова.jpg", "слова.jpg"}, {"", "photo"},                   {"", "photo 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(engine->saveOriginal(kSha, c.name), box / "Downloads" / c.savedAs) << c.name;
  EXPECT_EQ(readFileBytes(box / "Downloads" / "IMG_1.HEIC"), "the user's own file");
  EXPECT_EQ(readFileBytes(box / "Downloads" / "photo 2"), "ORIGINAL");
  EXPECT_FALSE(std::filesystem::exists(box / "etc"));
}

TEST_F(EnginePicturesTest, SaveFailuresCarryTheUsersMessage) {
  hub.reply("GET", "/v1/photos/" + kSha, {500, "{}"});
  EXPECT_EQ(saveError(*make(), kSha, "x.jpg"), "Нужно войти");
  auto engine = signedIn();
  EXPECT_EQ(saveError(*engine, "A" + kSha.substr(1), "x.jpg"), "Нужно войти");
  EXPECT_EQ(saveError(*engine, kSha, "x.jpg"), "Не удалось скачать");
  EXPECT_FALSE(std::filesystem::exists(box / "Downloads" / "x.jpg"));
}

}  // namespace
}  // namespace lumisafe::testing
