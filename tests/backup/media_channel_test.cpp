#include "media_channel.hpp"

#include <gtest/gtest.h>

namespace lumisafe::testing {
namespace {

// Every shape of reply the helper can give comes back as it was sent; the shapes must not be taken for
// one another, since a picture read as a date (or the other way round) would be stored as real.
TEST(MediaChannelTest, EveryReplyComesBackAsItWasSent) {
  struct Case {
    const char* name;
    MediaReply reply;
  };
  const Case cases[] = {
      {"nothing", {}},
      {"picture", {std::string("jpeg"), std::nullopt, {}}},
      {"both pictures", {std::string("large"), std::string("small"), {}}},
      {"date", {std::nullopt, std::nullopt, {1'577'849'400'000'000'000, std::nullopt, false}}},
      {"date west", {std::nullopt, std::nullopt, {1'577'849'400'000'000'000, -300, false}}},
      {"date east", {std::nullopt, std::nullopt, {1'577'849'400'000'000'000, 540, false}}},
      {"unread", {std::nullopt, std::nullopt, {std::nullopt, std::nullopt, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<MediaReply> back = decodeReply(encodeReply(c.reply));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->picture, c.reply.picture);
    EXPECT_EQ(back->alsoPicture, c.reply.alsoPicture);
    EXPECT_EQ(back->date.time, c.reply.date.time);
    EXPECT_EQ(back->date.offsetMinutes, c.reply.date.offsetMinutes);
    EXPECT_EQ(back->date.unread, c.reply.date.unread);
  }
}

TEST(MediaChannelTest, AReplyCutShortOrOfAnUnknownKindIsRefused) {
  const std::string dated = encodeReply({std::nullopt, std::nullopt, {1'000, 60, false}});
  EXPECT_FALSE(decodeReply(dated.substr(0, dated.size() - 1)));
  EXPECT_FALSE(decodeReply(dated + "x"));
  EXPECT_FALSE(decodeReply(std::string(1, '\x09')));
  EXPECT_FALSE(decodeReply(""));
}

}  // namespace
}  // namespace lumisafe::testing
