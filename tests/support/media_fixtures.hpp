#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace lumisafe::testing {

// Real media files, made when the tests run.

struct JpegSpec {
  int width = 64;
  int height = 48;
  std::string dateTimeOriginal;    // EXIF "YYYY:MM:DD HH:MM:SS"; empty: none
  std::string offsetTimeOriginal;  // EXIF "+HH:MM"; empty: none
  int orientation = 0;             // EXIF orientation 1 to 8; 0: none
  enum class Colours { rgb, grey, cmyk } colours = Colours::rgb;
};

void writeJpeg(const std::filesystem::path& file, const JpegSpec& spec = {});
// Sets metadata of a picture exiv2 writes, by exiv2's keys: "Exif.Image.DateTime", "Xmp.xmp.CreateDate",
// "Iptc.Application2.DateCreated".
void writeMetadata(const std::filesystem::path& file,
                   const std::vector<std::pair<std::string, std::string>>& tags);
// A small GIF carrying `xmpPacket` in an XMP application extension, as photo editors write it.
void writeGifWithXmp(const std::filesystem::path& file, const std::string& xmpPacket);
void writePng(const std::filesystem::path& file, int width, int height);
// False when the installed libheif cannot encode HEIC. The EXIF of `spec` goes into the file.
bool writeHeic(const std::filesystem::path& file, const JpegSpec& spec = {});
// A short test-pattern video by the ffmpeg tool; `creationTime` ISO 8601 ("" for none); `rotate` in degrees.
bool writeMp4(const std::filesystem::path& file, const std::string& creationTime, int width = 160,
              int height = 120, int rotate = 0);
// A short video with container tags as ffmpeg writes them ("creation_time", "date",
// "com.apple.quicktime.creationdate"); the tags go where a QuickTime player looks for them.
bool writeTaggedVideo(const std::filesystem::path& file,
                      const std::vector<std::pair<std::string, std::string>>& tags);

// A two-second video of one colour by the ffmpeg tool, with the encoder and pixel format given; the container
// follows the file's extension. False when ffmpeg cannot make it.
struct VideoSpec {
  int width = 160;
  int height = 120;
  std::string encoder = "libx264";
  std::string pixelFormat = "yuv420p";
  std::string colour = "0x3080C0";
};
bool writeVideo(const std::filesystem::path& file, const VideoSpec& spec);
// True when this ffmpeg has the encoder and it works.
bool canEncode(const std::string& encoder);

// Width and height of a picture in memory; {0, 0} when it cannot be read.
std::pair<int, int> pictureSize(const std::string& bytes);
// The brightness (0 to 255, the mean of the bands) of a picture in memory at a point given as fractions of
// its width and height; -1 when it cannot be read.
int brightnessAt(const std::string& bytes, double x, double y);

// Sets a file's modification time to whole seconds since 1970.
void setModified(const std::filesystem::path& file, std::int64_t seconds);

// Runs a program with its output discarded and returns its exit status (-1 when it could not run).
int runProgram(const std::vector<std::string>& arguments);

}  // namespace lumisafe::testing
