#pragma once

namespace lumisafe {

// The window's light or dark look, which the page asks for; the desktop shell implements it.
class Appearance {
 public:
  virtual ~Appearance() = default;
  virtual void setDark(bool dark) = 0;
};

}  // namespace lumisafe
