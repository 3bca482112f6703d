#pragma once

#include "common/glib_handles.hpp"

#include <filesystem>
#include <functional>

namespace lumisafe {

// Tells when a file is written, replaced, made or removed, through GIO's file monitor (inotify here). Its
// folder need not exist yet. `changed` runs on the thread whose GLib main context was the thread default at
// construction (the main thread), where the watch must also be destroyed; edits in progress are not reported,
// only their end.
class FileWatch {
 public:
  FileWatch(const std::filesystem::path& file, std::function<void()> changed);
  ~FileWatch();
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;

 private:
  static void onEvent(GFileMonitor*, GFile*, GFile*, GFileMonitorEvent event, gpointer self);

  std::function<void()> changed_;
  GObjectPtr<GFileMonitor> monitor_;
  gulong handler_ = 0;
};

}  // namespace lumisafe
