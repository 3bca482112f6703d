/*
 * Makes the pictures and videos that tests feed to the code under test, and measures pictures that
 * come back. Still images start from one generated pattern, which libvips encodes and Exiv2 then
 * tags in place; videos come from ffmpeg, started through runProgram. Picture writers throw when a
 * step fails, but writeHeic and the video writers return false when encoding fails, so that a test
 * can tell whether the format is available.
 */
#include "support/media_fixtures.hpp"

#include "common/glib_handles.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vips/vips.h>
#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>

extern char** environ;

namespace lumisafe::testing {
namespace {

using Image = GObjectPtr<VipsImage>;

// Every path into libvips here must pass through this first; pattern() does so for the writers.
// With the operation cache off, a file written again under the same name is not answered from an
// earlier load.
void initVips() {
  static std::once_flag once;
  std::call_once(once, [] {
    vips_init("lumisafe-tests");
    vips_cache_set_max(0);
  });
}

// A picture whose left half is light and right half dark, so that turning it shows.
Image pattern(int width, int height) {
  initVips();
  VipsImage* ramp = nullptr;
  VipsImage* scaled = nullptr;
  VipsImage* three = nullptr;
  // vips_xyz gives each pixel its own coordinates; band 0 is x, the distance from the left edge.
  if (vips_xyz(&ramp, width, height, nullptr) != 0) throw std::runtime_error("vips_xyz");
  Image xyz(ramp);
  VipsImage* x = nullptr;
  if (vips_extract_band(xyz.get(), &x, 0, nullptr) != 0) throw std::runtime_error("extract");
  Image band(x);
  // Maps x to 255 - 255 * x / width. At a width of 16 the left column is 255, the middle about 128
  // and the last column about 16.
  if (vips_linear1(band.get(), &scaled, -255.0 / width, 255.0, "uchar", TRUE, nullptr) != 0)
    throw std::runtime_error("linear");
  Image gray(scaled);
  VipsImage* bands[3] = {gray.get(), gray.get(), gray.get()};
  if (vips_bandjoin(bands, &three, 3, nullptr) != 0) throw std::runtime_error("bandjoin");
  Image rgb(three);
  VipsImage* srgb = nullptr;
  if (vips_copy(rgb.get(), &srgb, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr) != 0)
    throw std::runtime_error("copy");
  // Operations keep references to their inputs, so the result stays usable after the local handles
  // are gone.
  return Image(srgb);
}

// Empty strings and an orientation of 0 mean "no such tag"; with none set the file is left
// untouched. The metadata is read before it is changed, so that writing keeps what the file
// already had.
void writeExif(const std::filesystem::path& file, const JpegSpec& spec) {
  if (spec.dateTimeOriginal.empty() && spec.offsetTimeOriginal.empty() && spec.orientation == 0) return;
  auto image = Exiv2::ImageFactory::open(file.string());
  image->readMetadata();
  Exiv2::ExifData& exif = image->exifData();
  if (!spec.dateTimeOriginal.empty()) exif["Exif.Photo.DateTimeOriginal"] = spec.dateTimeOriginal;
  if (!spec.offsetTimeOriginal.empty()) exif["Exif.Photo.OffsetTimeOriginal"] = spec.offsetTimeOriginal;
  // The orientation is a 16-bit field in EXIF, and the cast makes Exiv2 store it as one.
  if (spec.orientation != 0) exif["Exif.Image.Orientation"] = static_cast<std::uint16_t>(spec.orientation);
  image->writeMetadata();
}

// The pattern in one band of grey, or in printer's inks: black ink where it is dark, and no colour.
Image inColours(Image rgb, JpegSpec::Colours colours) {
  if (colours == JpegSpec::Colours::rgb) return rgb;
  VipsImage* made = nullptr;
  // All three bands are equal, so the first one alone is the grey picture.
  if (vips_extract_band(rgb.get(), &made, 0, nullptr) != 0) throw std::runtime_error("extract");
  Image grey(made);
  if (colours == JpegSpec::Colours::grey) {
    if (vips_copy(grey.get(), &made, "interpretation", VIPS_INTERPRETATION_B_W, nullptr) != 0)
      throw std::runtime_error("copy");
    return Image(made);
  }
  // Ink runs the other way from light: a grey of 255 becomes 0 ink, and a grey of 16 becomes 239.
  if (vips_invert(grey.get(), &made, nullptr) != 0) throw std::runtime_error("invert");
  Image black(made);
  // Multiplying by 0 and adding 0 gives an empty ink band of the same size.
  if (vips_linear1(grey.get(), &made, 0.0, 0.0, "uchar", TRUE, nullptr) != 0) throw std::runtime_error("linear");
  Image none(made);
  VipsImage* bands[4] = {none.get(), none.get(), none.get(), black.get()};
  if (vips_bandjoin(bands, &made, 4, nullptr) != 0) throw std::runtime_error("bandjoin");
  Image joined(made);
  if (vips_copy(joined.get(), &made, "interpretation", VIPS_INTERPRETATION_CMYK, nullptr) != 0)
    throw std::runtime_error("copy");
  return Image(made);
}

}  // namespace

void writeJpeg(const std::filesystem::path& file, const JpegSpec& spec) {
  std::filesystem::create_directories(file.parent_path());
  Image image = inColours(pattern(spec.width, spec.height), spec.colours);
  if (vips_jpegsave(image.get(), file.c_str(), "Q", 90, nullptr) != 0) throw std::runtime_error("jpegsave");
  // Exiv2 edits an existing file, so the tags can only follow the pixels.
  writeExif(file, spec);
}

// The prefix of the key picks the metadata block, and a key that is neither Exif nor Xmp goes to
// IPTC. The file must already exist.
void writeMetadata(const std::filesystem::path& file,
                   const std::vector<std::pair<std::string, std::string>>& tags) {
  auto image = Exiv2::ImageFactory::open(file.string());
  image->readMetadata();
  for (const auto& [key, value] : tags) {
    if (key.starts_with("Exif."))
      image->exifData()[key] = value;
    else if (key.starts_with("Xmp."))
      image->xmpData()[key] = value;
    else
      image->iptcData()[key] = value;
  }
  image->writeMetadata();
}

void writeGifWithXmp(const std::filesystem::path& file, const std::string& xmpPacket) {
  std::filesystem::create_directories(file.parent_path());
  Image image = pattern(16, 12);
  void* saved = nullptr;
  size_t length = 0;
  if (vips_gifsave_buffer(image.get(), &saved, &length, nullptr) != 0) throw std::runtime_error("gifsave");
  std::string gif(static_cast<const char*>(saved), length);
  g_free(saved);
  // The new block goes just before the trailer byte, so that byte has to be the last one.
  if (gif.empty() || gif.back() != ';') throw std::runtime_error("gif without its trailer");
  // The packet goes in as it is; the "magic trailer" after it (1, 255, 254, ..., 0, then the end of the
  // blocks) lets a reader that does not know XMP skip it as data sub-blocks.
  std::string extension = "\x21\xFF\x0BXMP DataXMP" + xmpPacket;
  extension.push_back('\x01');
  // A reader that takes any byte of the packet for a block length lands somewhere in this run.
  // From a value v above 0 it skips v + 1 places, which always ends on the final zero: 255 stands
  // 256 places before it, 254 stands 255.
  for (int value = 255; value >= 0; --value) extension.push_back(static_cast<char>(value));
  extension.push_back('\0');
  gif.insert(gif.size() - 1, extension);
  std::ofstream out(file, std::ios::binary);
  out << gif;
  // The flush brings write errors out before the check.
  if (!out.flush()) throw std::runtime_error("write gif");
}

void writePng(const std::filesystem::path& file, int width, int height) {
  std::filesystem::create_directories(file.parent_path());
  Image image = pattern(width, height);
  if (vips_pngsave(image.get(), file.c_str(), nullptr) != 0) throw std::runtime_error("pngsave");
}

// Returns false when the picture cannot be loaded or encoded as HEIC, though a failure in making
// the JPEG source still throws.
bool writeHeic(const std::filesystem::path& file, const JpegSpec& spec) {
  std::filesystem::create_directories(file.parent_path());
  // The EXIF is made in a JPEG first; libvips carries it over into the HEIC.
  const std::filesystem::path source = file.string() + ".source.jpg";
  writeJpeg(source, spec);
  VipsImage* loaded = vips_image_new_from_file(source.c_str(), nullptr);
  Image image(loaded);
  const bool saved = image && vips_heifsave(image.get(), file.c_str(), nullptr) == 0;
  // libvips collects its messages in one buffer, so an expected failure is cleared away.
  if (!saved) vips_error_clear();
  // libvips may read the pixels only while saving, so the source has to stay until then.
  std::filesystem::remove(source);
  return saved;
}

// An empty creationTime leaves the tag out. With a rotation the video is made in two runs, and the
// second is skipped if the first fails; the file in between is removed either way.
bool writeMp4(const std::filesystem::path& file, const std::string& creationTime, int width, int height,
              int rotate) {
  std::filesystem::create_directories(file.parent_path());
  std::vector<std::string> arguments = {
      "/usr/bin/ffmpeg",
      "-nostdin",
      "-v",
      "error",
      "-y",
      "-f",
      "lavfi",
      "-i",
      "testsrc=duration=2:size=" + std::to_string(width) + "x" + std::to_string(height) + ":rate=10",
      "-pix_fmt",
      "yuv420p"};
  if (!creationTime.empty())
    arguments.insert(arguments.end(), {"-metadata", "creation_time=" + creationTime});
  if (rotate == 0) {
    arguments.push_back(file.string());
    return runProgram(arguments) == 0;
  }
  // This ffmpeg writes the rotation only when it copies a stream.
  const std::string upright = file.string() + ".upright.mp4";
  arguments.push_back(upright);
  const bool made =
      runProgram(arguments) == 0 &&
      runProgram({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-i", upright, "-c", "copy",
                  "-metadata:s:v:0", "rotate=" + std::to_string(rotate), file.string()}) == 0;
  std::filesystem::remove(upright);
  return made;
}

// "use_metadata_tags" makes ffmpeg's MP4 and MOV writer keep keys it does not know, which it would
// otherwise drop.
bool writeTaggedVideo(const std::filesystem::path& file,
                      const std::vector<std::pair<std::string, std::string>>& tags) {
  std::filesystem::create_directories(file.parent_path());
  std::vector<std::string> arguments = {"/usr/bin/ffmpeg",
                                        "-nostdin",
                                        "-v",
                                        "error",
                                        "-y",
                                        "-f",
                                        "lavfi",
                                        "-i",
                                        "testsrc=duration=1:size=64x48:rate=5",
                                        "-pix_fmt",
                                        "yuv420p",
                                        "-movflags",
                                        "use_metadata_tags"};
  for (const auto& [key, value] : tags) arguments.insert(arguments.end(), {"-metadata", key + "=" + value});
  arguments.push_back(file.string());
  return runProgram(arguments) == 0;
}

// "setsar=1" keeps the pixels square after scaling; without it the scaler would record a pixel
// shape that makes up for the changed proportions.
bool writeVideo(const std::filesystem::path& file, const VideoSpec& spec) {
  std::filesystem::create_directories(file.parent_path());
  // The colour source makes no picture smaller than two pixels a side: the scaler brings it down.
  return runProgram({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                     "color=c=" + spec.colour + ":size=16x16:rate=10:duration=2", "-vf",
                     "scale=" + std::to_string(spec.width) + ":" + std::to_string(spec.height) + ",setsar=1",
                     "-c:v", spec.encoder, "-pix_fmt", spec.pixelFormat, file.string()}) == 0;
}

// Encodes two frames and throws them away, so an encoder that is listed but cannot run also gives
// false.
bool canEncode(const std::string& encoder) {
  return runProgram({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                     "color=size=64x64:rate=10:duration=0.2", "-c:v", encoder, "-f", "null", "-"}) == 0;
}

// Gives 0 by 0 for bytes that are not a readable picture.
std::pair<int, int> pictureSize(const std::string& bytes) {
  initVips();
  Image image(vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr));
  if (!image) {
    vips_error_clear();
    return {0, 0};
  }
  return {vips_image_get_width(image.get()), vips_image_get_height(image.get())};
}

// Takes x and y as fractions of the width and height and returns the mean of all bands there,
// rounded, or -1 if the picture cannot be read. At a width of 100, x = 0.25 reads column 25, and x
// = 1.0 is held to column 99.
int brightnessAt(const std::string& bytes, double x, double y) {
  initVips();
  Image image(vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr));
  double* values = nullptr;
  int count = 0;
  if (!image ||
      vips_getpoint(image.get(), &values, &count,
                    std::clamp(static_cast<int>(x * vips_image_get_width(image.get())), 0,
                               vips_image_get_width(image.get()) - 1),
                    std::clamp(static_cast<int>(y * vips_image_get_height(image.get())), 0,
                               vips_image_get_height(image.get()) - 1),
                    nullptr) != 0) {
    vips_error_clear();
    return -1;
  }
  const std::unique_ptr<double, decltype(&g_free)> owned(values, g_free);
  double sum = 0;
  for (int band = 0; band < count; ++band) sum += values[band];
  return count > 0 ? static_cast<int>(sum / count + 0.5) : -1;
}

void setModified(const std::filesystem::path& file, std::int64_t seconds) {
  // The first time is the last access, the second the last modification; both are set to the same
  // second.
  const timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  if (utimensat(AT_FDCWD, file.c_str(), times, 0) != 0) throw std::runtime_error("utimensat");
}

// Returns the program's exit status, or -1 if it could not be started or was ended by a signal.
// The first argument must be a path, as posix_spawn does not search PATH.
int runProgram(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  // The pointers lead into the caller's strings, which outlive the call; the list must end with a
  // null.
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace lumisafe::testing
