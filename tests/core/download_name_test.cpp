/*
 * Checks how a proposed file name is cut down to a bare name, and how numbered alternatives to it
 * are formed.
 */
#include "core/download_name.hpp"

#include <gtest/gtest.h>

namespace lumisafe {
namespace {

TEST(DownloadName, BaseNameIsTheLastPiece) {
  struct Case {
    // A std::string rather than a pointer, so that the name with a NUL inside keeps all its 7
    // bytes.
    std::string proposed;
    const char* base;
  } cases[] = {
      {"IMG_0001.HEIC", "IMG_0001.HEIC"},
      {"../../evil.jpg", "evil.jpg"},
      {"a\\b\\c.png", "c.png"},
      {"два:слова", "слова"},
      {std::string("x\0y.jpg", 7), "y.jpg"},
      {"", "photo"},
      {"dir/", "photo"},
      {"..", "photo"},
      {"a/.", "photo"},
      {"Море 1.jpg", "Море 1.jpg"},
  };
  for (const auto& c : cases) EXPECT_EQ(downloadBaseName(c.proposed), c.base) << c.proposed;
}

TEST(DownloadName, CandidatesKeepTheLastExtension) {
  EXPECT_EQ(downloadCandidate("IMG_0001.HEIC", 2), "IMG_0001 2.HEIC");
  EXPECT_EQ(downloadCandidate("IMG_0001.HEIC", 3), "IMG_0001 3.HEIC");
  EXPECT_EQ(downloadCandidate("photo", 2), "photo 2");
  EXPECT_EQ(downloadCandidate("archive.tar.gz", 2), "archive.tar 2.gz");
  // A leading dot starts no extension, so the number goes at the end.
  EXPECT_EQ(downloadCandidate(".hidden", 2), ".hidden 2");
}

}  // namespace
}  // namespace lumisafe
