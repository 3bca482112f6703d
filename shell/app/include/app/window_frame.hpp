#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace lumisafe {

// The window's size in the design: 1160 by 780 when nothing is remembered, never smaller than 420 by 560.
inline constexpr int kWindowWidth = 1160;
inline constexpr int kWindowHeight = 780;
inline constexpr int kWindowMinWidth = 420;
inline constexpr int kWindowMinHeight = 560;

struct WindowFrame {
  int width = kWindowWidth;
  int height = kWindowHeight;
  bool maximized = false;

  bool operator==(const WindowFrame&) const = default;
};

// Window frames remembered by name in one small JSON file, {"main": {"width", "height", "maximized"}}, so that
// the next launch brings the window back as the user left it.
class WindowFrames {
 public:
  explicit WindowFrames(std::filesystem::path file);

  // The remembered frame, never below the minimum size; none when nothing usable is remembered.
  std::optional<WindowFrame> load(const std::string& name) const;
  // Keeps the other names' frames; a failed write is silent and the next launch opens at the default size.
  void save(const std::string& name, const WindowFrame& frame) const;

  const std::filesystem::path& file() const { return file_; }

 private:
  const std::filesystem::path file_;
};

}  // namespace lumisafe
