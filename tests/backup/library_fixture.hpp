#pragma once

#include "backup/folder_library.hpp"
#include "support/media_fixtures.hpp"
#include "support/sandbox.hpp"

#include <gtest/gtest.h>

#include <map>

namespace lumisafe::testing {

// A folder library over real files in two roots, Pictures and Videos, made when the test runs:
//   Pictures/2020/Море 1.jpg          EXIF 2020-07-01 12:00:00 +03:00
//   Pictures/2020/trip/без даты.jpg   no EXIF; modified 2019-01-01
//   Pictures/rotated.jpg              EXIF 2021-01-01 00:00:00 +00:00, orientation 6, 1200 by 800
//   Pictures/diagram.png              modified 2018-01-01
//   Pictures/phone.heic               EXIF 2022-05-05 10:00:00 +02:00 (when libheif can encode)
//   Videos/clip.mp4                   creation_time 2023-03-03T03:03:03Z
// and files that are no assets: hidden ones, a text file, and the application's own folder.
class LibraryFixture : public ::testing::Test {
 protected:
  LibraryFixture() {
    writeJpeg(pictures / "2020/Море 1.jpg", {64, 48, "2020:07:01 12:00:00", "+03:00"});
    writeJpeg(pictures / "2020/trip/без даты.jpg");
    setModified(pictures / "2020/trip/без даты.jpg", 1546300800);
    writeJpeg(pictures / "rotated.jpg", {1200, 800, "2021:01:01 00:00:00", "+00:00", 6});
    writePng(pictures / "diagram.png", 1000, 500);
    setModified(pictures / "diagram.png", 1514764800);
    heic = writeHeic(pictures / "phone.heic", {64, 48, "2022:05:05 10:00:00", "+02:00"});
    mp4 = writeMp4(videos / "clip.mp4", "2023-03-03T03:03:03Z");
    writeJpeg(pictures / ".hidden/secret.jpg");
    writeJpeg(pictures / ".dot.jpg");
    writeFile(pictures / "notes.txt", "not a picture");
    writeJpeg(pictures / "Lumisafe/own.jpg");
  }

  FolderLibraryOptions options() {
    return {sandbox / "support/library.sqlite", [this] { return roots; }, {pictures / "Lumisafe"}};
  }
  std::unique_ptr<FolderLibrary> open() { return std::make_unique<FolderLibrary>(options()); }

  // Assets by their file name.
  static std::map<std::string, Asset> byName(const std::vector<Asset>& assets) {
    std::map<std::string, Asset> named;
    for (const Asset& asset : assets) named[asset.resources.at(0).originalFilename] = asset;
    return named;
  }
  static std::vector<std::string> names(const std::vector<Asset>& assets) {
    std::vector<std::string> all;
    for (const Asset& asset : assets) all.push_back(asset.resources.at(0).originalFilename);
    return all;
  }

  Sandbox sandbox;
  const std::filesystem::path pictures = sandbox / "Pictures";
  const std::filesystem::path videos = sandbox / "Videos";
  std::vector<std::filesystem::path> roots = {pictures, videos};
  bool heic = false;
  bool mp4 = false;
};

}  // namespace lumisafe::testing
