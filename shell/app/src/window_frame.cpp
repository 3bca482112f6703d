/*
 * Keeps window sizes in one JSON file holding an object with an entry per window name. load gives
 * a frame only when the entry has integer sizes, and none otherwise, which leaves the default to
 * the caller. save reads the file again, changes its one entry and replaces the file atomically,
 * so the entries of other names are kept.
 */
#include "app/window_frame.hpp"

#include "common/files.hpp"
#include "common/json.hpp"

#include <algorithm>

namespace lumisafe {

WindowFrames::WindowFrames(std::filesystem::path file) : file_(std::move(file)) {}

std::optional<WindowFrame> WindowFrames::load(const std::string& name) const {
  const std::optional<std::string> text = readFileBytes(file_);
  const std::optional<Value> all = text ? parseJson(*text) : std::nullopt;
  if (!all || !all->is_object() || !all->contains(name)) return std::nullopt;
  const Value& entry = (*all)[name];
  if (!entry.is_object()) return std::nullopt;
  const auto width = entry.find("width");
  const auto height = entry.find("height");
  if (width == entry.end() || height == entry.end() || !width->is_number_integer() || !height->is_number_integer())
    return std::nullopt;
  const auto maximized = entry.find("maximized");
  // Sizes are clamped here rather than trusted: a hand-edited or corrupt file must not open a window
  // below the minimum, nor one of absurd size.
  constexpr long long kLargest = 1 << 15;
  WindowFrame frame;
  // A saved width of 100000 becomes 32768, and one below the minimum becomes kWindowMinWidth.
  frame.width = static_cast<int>(std::clamp<long long>(width->get<long long>(), kWindowMinWidth, kLargest));
  frame.height = static_cast<int>(std::clamp<long long>(height->get<long long>(), kWindowMinHeight, kLargest));
  // A missing or non-boolean flag reads as false and does not void the sizes.
  frame.maximized = maximized != entry.end() && maximized->is_boolean() && maximized->get<bool>();
  return frame;
}

void WindowFrames::save(const std::string& name, const WindowFrame& frame) const {
  const std::optional<std::string> text = readFileBytes(file_);
  std::optional<Value> all = text ? parseJson(*text) : std::nullopt;
  // With no file yet, or one that does not hold an object, saving starts from an empty object.
  if (!all || !all->is_object()) all = Value::object();
  (*all)[name] = {{"width", frame.width}, {"height", frame.height}, {"maximized", frame.maximized}};
  std::error_code ignored;
  std::filesystem::create_directories(file_.parent_path(), ignored);
  replaceFileAtomically(file_, toJsonLenient(*all));
}

}  // namespace lumisafe
