#pragma once

#include "backup/library_authorization.hpp"
#include "common/main_loop.hpp"

#include <gtk/gtk.h>

#include <memory>

namespace lumisafe {

// Asks the user, in a dialog over the application's window, whether Lumisafe may read the photo library: it shows
// which folders will be read, lets the user choose others, and answers Allow or Don't allow. Closing the dialog
// answers nothing, so the question stays open.
class ConsentDialog final : public ConsentPrompt {
 public:
  // Holds the application weakly; shows the dialog on `loop`'s thread.
  ConsentDialog(GtkApplication* app, MainLoop& loop);
  ~ConsentDialog() override;
  ConsentDialog(const ConsentDialog&) = delete;
  ConsentDialog& operator=(const ConsentDialog&) = delete;

  // Any thread. A question asked while the dialog is open joins it and gets the same answer.
  void ask(const std::vector<std::filesystem::path>& roots, std::function<void(ConsentAnswer)> answer) override;

 private:
  struct State;
  MainLoop& loop_;
  const std::shared_ptr<State> state_;
};

}  // namespace lumisafe
