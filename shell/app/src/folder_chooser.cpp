/*
 * Builds a function that opens a native folder dialog and reports the chosen path, or nothing when
 * the user cancels or the folder has no local path. Each call opens its own dialog with its own
 * state, which lives until the dialog's signal handler is released.
 */
#include "app/folder_chooser.hpp"

#include "app/gobject_ptr.hpp"

#include <memory>
#include <optional>

namespace lumisafe {
namespace {

constexpr const char* kTitle = "Куда восстановить фотографии и видео";
constexpr const char* kAccept = "Выбрать";
constexpr const char* kCancel = "Отмена";

using Answer = std::function<void(std::optional<std::filesystem::path>)>;

// One open chooser. The dialog holds this through its signal and frees it when the dialog goes; the dialog's
// own reference is dropped once it has answered.
struct Pending {
  GtkFileChooserNative* dialog = nullptr;
  Answer answer;
};

void answered(GtkNativeDialog*, int response, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  std::optional<std::filesystem::path> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    GObjectPtr<GFile> file = adopt(gtk_file_chooser_get_file(GTK_FILE_CHOOSER(pending->dialog)));
    std::unique_ptr<char, decltype(&g_free)> path(file ? g_file_get_path(file.get()) : nullptr, &g_free);
    if (path) chosen = std::filesystem::path(path.get());
  }
  // Callback and dialog are taken out first, since `pending` may be gone after the unref; the
  // callback runs last, with the dialog already closed.
  Answer answer = std::move(pending->answer);
  GtkFileChooserNative* dialog = std::exchange(pending->dialog, nullptr);
  gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog));
  // May free `pending`.
  g_object_unref(dialog);
  if (answer) answer(std::move(chosen));
}

}  // namespace

BridgeDispatcher::FolderChooser folderChooser(GtkApplication* app) {
  // The returned function can be copied and a GWeakRef must not move in memory, so the copies
  // share one on the heap.
  auto weak = std::shared_ptr<GWeakRef>(new GWeakRef, [](GWeakRef* ref) {
    g_weak_ref_clear(ref);
    delete ref;
  });
  g_weak_ref_init(weak.get(), app);
  return [weak](Answer answer) {
    GObjectPtr<GtkApplication> application = adopt(static_cast<GtkApplication*>(g_weak_ref_get(weak.get())));
    // With the application gone or no window active, the dialog opens without a parent.
    GtkWindow* parent = application ? gtk_application_get_active_window(application.get()) : nullptr;
    auto* pending = new Pending{
        gtk_file_chooser_native_new(kTitle, parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, kAccept, kCancel),
        std::move(answer)};
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(pending->dialog), TRUE);
    g_signal_connect_data(
        pending->dialog, "response", G_CALLBACK(answered), pending,
        [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); }, GConnectFlags{});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(pending->dialog));
  };
}

}  // namespace lumisafe
