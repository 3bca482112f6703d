#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

namespace lumisafe {

// Numbered as the system photo library numbers its authorization states.
enum class LibraryAccess : int { notDetermined = 0, restricted = 1, denied = 2, authorized = 3, limited = 4 };

struct ConsentAnswer {
  bool allowed = false;
  std::vector<std::filesystem::path> roots;  // the folders the user settled on; empty keeps those shown
};

// Asks the user whether Lumisafe may read the library. The desktop shell shows a dialog; the command-line
// front end and the tests answer directly.
class ConsentPrompt {
 public:
  virtual ~ConsentPrompt() = default;
  // Shows which folders would be read. `answer` may be called later and on any thread, at most once;
  // dropping it unanswered leaves the question open.
  virtual void ask(const std::vector<std::filesystem::path>& roots,
                   std::function<void(ConsentAnswer)> answer) = 0;
};

// The user's consent to reading the photo library.
class LibraryAuthorization {
 public:
  virtual ~LibraryAuthorization() = default;
  // Queried afresh on every call; any thread.
  virtual LibraryAccess status() const = 0;
  // Asks the user unless they have answered before. `done` runs exactly once, on any thread, possibly
  // before this returns.
  virtual void request(std::shared_ptr<ConsentPrompt> prompt, std::function<void()> done) = 0;
  // Asks again even after an answer, so that the user can choose other folders; `done` as for request.
  virtual void change(std::shared_ptr<ConsentPrompt> prompt, std::function<void()> done) {
    request(std::move(prompt), std::move(done));
  }
  // The folders the user allowed to be read; none before consent or after a refusal. Any thread.
  virtual std::vector<std::filesystem::path> folders() const { return {}; }
};

}  // namespace lumisafe
