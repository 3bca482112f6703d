/*
 * Asks the user, in a modal window, whether their photo folders may be read, and lets them pick
 * other folders before answering. A question is posted to the main loop, where the state opens the
 * window or, if one is already open, queues the callback behind it. Allowing or denying gives
 * every queued callback the same result; closing the window drops them unanswered. The button
 * handlers lock the state for the length of a call, so it outlives the window they close.
 */
#include "app/consent_dialog.hpp"

#include "app/gobject_ptr.hpp"

#include <string>
#include <utility>
#include <vector>

namespace lumisafe {
namespace {

constexpr const char* kTitle = "Доступ к фотографиям";
constexpr const char* kQuestion = "Разрешить Lumisafe читать ваши фотографии и видео?";
constexpr const char* kExplanation =
    "Lumisafe будет читать фотографии и видео из этих папок и сохранять их копии на вашем сервере. "
    "Другие файлы на компьютере он не читает.";
constexpr const char* kNoFolders = "Папки не выбраны.";
constexpr const char* kChange = "Изменить папки…";
constexpr const char* kDeny = "Не разрешать";
constexpr const char* kAllow = "Разрешить";
constexpr const char* kChooserTitle = "Папки с фотографиями и видео";
constexpr const char* kChooserAccept = "Выбрать";
constexpr const char* kChooserCancel = "Отмена";

}  // namespace

// The open dialog and the questions waiting for it. Main loop only.
struct ConsentDialog::State : std::enable_shared_from_this<State> {
  explicit State(GtkApplication* app) { g_weak_ref_init(&app_, app); }
  ~State() {
    close();
    g_weak_ref_clear(&app_);
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // Folders passed while a window is open are ignored: if A is asked first and B second, the
  // window goes on showing A, and both callbacks get the one answer given for it.
  void show(std::vector<std::filesystem::path> shown, std::function<void(ConsentAnswer)> answer) {
    answers.push_back(std::move(answer));
    if (window) {
      gtk_window_present(window.get());
      return;
    }
    roots = std::move(shown);
    changed = false;
    build();
  }

  void build() {
    GObjectPtr<GtkApplication> app = adopt(static_cast<GtkApplication*>(g_weak_ref_get(&app_)));
    if (!app) return;
    // GTK keeps the first reference to a toplevel itself, so ours is added beside it rather than
    // adopted; close() has to destroy the window, as dropping the pointer alone would not remove
    // it.
    window = retain(GTK_WINDOW(gtk_window_new()));
    gtk_window_set_application(window.get(), app.get());
    gtk_window_set_title(window.get(), kTitle);
    gtk_window_set_modal(window.get(), TRUE);
    gtk_window_set_resizable(window.get(), FALSE);
    gtk_window_set_default_size(window.get(), 480, -1);
    if (GtkWindow* parent = gtk_application_get_active_window(app.get()); parent && parent != window.get())
      gtk_window_set_transient_for(window.get(), parent);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    for (auto* margin : {&gtk_widget_set_margin_top, &gtk_widget_set_margin_bottom, &gtk_widget_set_margin_start,
                         &gtk_widget_set_margin_end})
      (*margin)(box, 24);
    GtkWidget* question = gtk_label_new(kQuestion);
    gtk_widget_add_css_class(question, "title-3");
    gtk_label_set_wrap(GTK_LABEL(question), TRUE);
    gtk_label_set_xalign(GTK_LABEL(question), 0);
    GtkWidget* explanation = gtk_label_new(kExplanation);
    gtk_label_set_wrap(GTK_LABEL(explanation), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(explanation), 52);
    gtk_label_set_xalign(GTK_LABEL(explanation), 0);
    folders = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    gtk_widget_set_margin_start(folders, 12);

    GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_widget_set_margin_top(buttons, 12);
    GtkWidget* change = gtk_button_new_with_label(kChange);
    gtk_widget_set_hexpand(change, TRUE);
    gtk_widget_set_halign(change, GTK_ALIGN_START);
    GtkWidget* deny = gtk_button_new_with_label(kDeny);
    allow = gtk_button_new_with_label(kAllow);
    gtk_widget_add_css_class(allow, "suggested-action");
    for (GtkWidget* button : {change, deny, allow}) gtk_box_append(GTK_BOX(buttons), button);
    for (GtkWidget* part : {question, explanation, folders, buttons}) gtk_box_append(GTK_BOX(box), part);
    gtk_window_set_child(window.get(), box);
    gtk_window_set_default_widget(window.get(), allow);

    auto self = shared_from_this();
    connectWeak(change, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                  if (auto state = lockTarget<State>(data)) state->choose();
                }), self);
    connectWeak(deny, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                  if (auto state = lockTarget<State>(data)) state->finish(false);
                }), self);
    connectWeak(allow, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                  if (auto state = lockTarget<State>(data)) state->finish(true);
                }), self);
    // Closing without a choice leaves the question open; the page can ask again.
    connectWeak(window.get(), "close-request", G_CALLBACK(+[](GtkWindow*, gpointer data) -> gboolean {
                  if (auto state = lockTarget<State>(data)) {
                    state->answers.clear();
                    state->close();
                  }
                  // TRUE stops GTK's default handling, which would destroy the window that close()
                  // has just destroyed.
                  return TRUE;
                }), self);
    // Escape activates "window.close", which raises close-request, so it ends in the same handler
    // as the title bar's button.
    GtkEventController* keys = gtk_shortcut_controller_new();
    gtk_shortcut_controller_add_shortcut(
        GTK_SHORTCUT_CONTROLLER(keys),
        gtk_shortcut_new(gtk_keyval_trigger_new(GDK_KEY_Escape, GdkModifierType(0)), gtk_named_action_new("window.close")));
    gtk_widget_add_controller(GTK_WIDGET(window.get()), keys);

    listFolders();
    gtk_window_present(window.get());
    gtk_widget_grab_focus(allow);
  }

  void listFolders() {
    while (GtkWidget* child = gtk_widget_get_first_child(folders)) gtk_box_remove(GTK_BOX(folders), child);
    for (const auto& root : roots) {
      GtkWidget* label = gtk_label_new(root.c_str());
      gtk_label_set_xalign(GTK_LABEL(label), 0);
      // A long path loses its middle, so its start and its last folder stay readable.
      gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_MIDDLE);
      gtk_widget_add_css_class(label, "monospace");
      gtk_box_append(GTK_BOX(folders), label);
    }
    if (roots.empty()) gtk_box_append(GTK_BOX(folders), gtk_label_new(kNoFolders));
    // Allowing with nothing to read would only leave the library unreadable.
    gtk_widget_set_sensitive(allow, !roots.empty());
  }

  // Opens a fresh native chooser over the window, starting in the first listed folder. The member
  // holds its reference until chosen() or close() lets it go.
  void choose() {
    chooser = adopt(gtk_file_chooser_native_new(kChooserTitle, window.get(), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                                kChooserAccept, kChooserCancel));
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser.get()), TRUE);
    if (!roots.empty()) {
      GObjectPtr<GFile> start = adopt(g_file_new_for_path(roots.front().c_str()));
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser.get()), start.get(), nullptr);
    }
    connectWeak(chooser.get(), "response", G_CALLBACK(+[](GtkNativeDialog*, int response, gpointer data) {
                  if (auto state = lockTarget<State>(data)) state->chosen(response);
                }), shared_from_this());
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser.get()));
  }

  // Only an accepted response with at least one local path replaces the list, so cancelling, or
  // picking only places without a path, leaves `roots` and `changed` as they were. The chooser is
  // dropped in every case.
  void chosen(int response) {
    if (response == GTK_RESPONSE_ACCEPT) {
      GObjectPtr<GListModel> files = adopt(gtk_file_chooser_get_files(GTK_FILE_CHOOSER(chooser.get())));
      std::vector<std::filesystem::path> picked;
      for (guint i = 0; files && i < g_list_model_get_n_items(files.get()); ++i) {
        GObjectPtr<GFile> file = adopt(static_cast<GFile*>(g_list_model_get_item(files.get(), i)));
        std::unique_ptr<char, decltype(&g_free)> path(g_file_get_path(file.get()), &g_free);
        if (path) picked.emplace_back(path.get());
      }
      if (!picked.empty()) {
        roots = std::move(picked);
        changed = true;
        listFolders();
      }
    }
    // Destroying a native dialog hides it but does not release our reference, so the member is
    // reset as well.
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(chooser.get()));
    chooser.reset();
  }

  // Folders travel with the answer only if the user changed them: offered [A] and allowed as is,
  // the callbacks get an empty list; after picking [B, C] they get [B, C], and a refusal then
  // carries them too.
  void finish(bool allowed) {
    const ConsentAnswer answer{allowed, changed ? roots : std::vector<std::filesystem::path>{}};
    // The queue is emptied and the window closed before a callback runs, so a question raised by
    // one opens a new window instead of joining the finished one.
    auto waiting = std::exchange(answers, {});
    close();
    for (auto& reply : waiting) reply(answer);
  }

  // Skips what is not open, so the destructor can call it after an answer has already closed the
  // window. The chooser goes first because the window is its parent, and the widget pointers are
  // cleared because they belong to the window.
  void close() {
    if (chooser) {
      gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(chooser.get()));
      chooser.reset();
    }
    if (window) {
      gtk_window_destroy(window.get());
      window.reset();
    }
    folders = allow = nullptr;
  }

  std::vector<std::function<void(ConsentAnswer)>> answers;
  std::vector<std::filesystem::path> roots;
  bool changed = false;
  GObjectPtr<GtkWindow> window;
  GObjectPtr<GtkFileChooserNative> chooser;
  GtkWidget* folders = nullptr;  // owned by the window
  GtkWidget* allow = nullptr;    // likewise

 private:
  GWeakRef app_;
};

ConsentDialog::ConsentDialog(GtkApplication* app, MainLoop& loop) : loop_(loop), state_(std::make_shared<State>(app)) {}

ConsentDialog::~ConsentDialog() = default;

// The state is touched on the loop only, so the folders are copied into a posted task. If the
// dialog is destroyed before the task runs, the callback is dropped uncalled.
void ConsentDialog::ask(const std::vector<std::filesystem::path>& roots, std::function<void(ConsentAnswer)> answer) {
  std::weak_ptr<State> weak = state_;
  loop_.post([weak, roots, answer = std::move(answer)]() mutable {
    if (auto state = weak.lock()) state->show(roots, std::move(answer));
  });
}

}  // namespace lumisafe
