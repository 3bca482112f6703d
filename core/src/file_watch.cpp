#include "file_watch.hpp"

namespace lumisafe {

FileWatch::FileWatch(const std::filesystem::path& file, std::function<void()> changed)
    : changed_(std::move(changed)) {
  GObjectPtr<GFile> handle(g_file_new_for_path(file.c_str()));
  monitor_.reset(g_file_monitor_file(handle.get(), G_FILE_MONITOR_NONE, nullptr, nullptr));
  if (monitor_) handler_ = g_signal_connect(monitor_.get(), "changed", G_CALLBACK(onEvent), this);
}

FileWatch::~FileWatch() {
  if (!monitor_) return;
  g_signal_handler_disconnect(monitor_.get(), handler_);
  g_file_monitor_cancel(monitor_.get());
}

void FileWatch::onEvent(GFileMonitor*, GFile*, GFile*, GFileMonitorEvent event, gpointer self) {
  switch (event) {
    // A file written in place is reported as it goes and once more when it is closed: only that last one
    // says it is whole.
    case G_FILE_MONITOR_EVENT_CHANGES_DONE_HINT:
    case G_FILE_MONITOR_EVENT_CREATED:
    case G_FILE_MONITOR_EVENT_DELETED:
    case G_FILE_MONITOR_EVENT_MOVED_IN:
    case G_FILE_MONITOR_EVENT_MOVED_OUT:
    case G_FILE_MONITOR_EVENT_RENAMED:
      static_cast<FileWatch*>(self)->changed_();
      break;
    default:
      break;
  }
}

}  // namespace lumisafe
