#pragma once

namespace lumisafe {

// Sets up exiv2, FFmpeg and libvips once per process: HEIC metadata on, every library's own logging off
// (Lumisafe writes no log), and libvips' operation cache off, since library files change under the same name.
void initMediaLibraries();

}  // namespace lumisafe
