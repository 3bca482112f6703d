/*
 * Puts together the parts of the engine that depend on the machine: the keyring, preference files,
 * folder library, sleep inhibitor and desktop opener. The keychain, preferences and library are
 * given as functions, so they are made only when the setup's user calls for them. The loop and the
 * pool are kept as plain pointers and must outlive whatever uses the setup.
 */
#include "core/engine_setup.hpp"

#include "backup/device_name.hpp"
#include "backup/folder_consent.hpp"
#include "backup/folder_library.hpp"
#include "backup/logind_keep_awake.hpp"
#include "core/platform.hpp"
#include "core/preference_store_file.hpp"
#include "core/secret_keychain.hpp"

#include <gio/gio.h>

namespace lumisafe {
namespace {

// Answers the consent question with the folders the user named on the command line: naming them
// is the consent. With none named, the answer is no.
class NamedFoldersPrompt final : public ConsentPrompt {
 public:
  explicit NamedFoldersPrompt(std::vector<std::filesystem::path> roots) : roots_(std::move(roots)) {}
  // Answers before it returns, so the caller must be ready to have its callback run inside this
  // call. The folders it is offered play no part.
  void ask(const std::vector<std::filesystem::path>&, std::function<void(ConsentAnswer)> answer) override {
    answer(ConsentAnswer{!roots_.empty(), roots_});
  }

 private:
  const std::vector<std::filesystem::path> roots_;
};

// Takes folders as well as files, since the choice of application goes by URI. No error is asked
// for, so a failed launch passes silently.
void openInDefaultApplication(const std::filesystem::path& file) {
  std::unique_ptr<GFile, decltype(&g_object_unref)> handle(g_file_new_for_path(file.c_str()), &g_object_unref);
  std::unique_ptr<char, decltype(&g_free)> uri(g_file_get_uri(handle.get()), &g_free);
  g_app_info_launch_default_for_uri(uri.get(), nullptr, nullptr);
}

}  // namespace

EngineSetup EngineSetup::forThisMachine(MainLoop& loop, WorkerPool& pool,
                                        std::vector<std::filesystem::path> namedFolders) {
  EngineSetup setup;
  setup.loop = &loop;
  setup.pool = &pool;
  setup.environment = processEnvironment();
  setup.resources = resourcesFolder(setup.environment);
  setup.keychain = [](const std::string& service) { return std::make_shared<SecretKeychain>(service); };
  // Holds its own copy of the environment, as `setup` is returned and this may be called much
  // later.
  setup.preferences = [environment = setup.environment](const std::optional<std::string>& suite) {
    return std::make_shared<FilePreferenceStore>(preferenceFile(environment, suite));
  };
  // The folders are captured by copy because the prompt at the end takes the original list by
  // move. Named folders are recorded as consent as soon as the library is made, before any
  // question is asked.
  setup.library = [namedFolders](const std::filesystem::path& support) {
    auto consent = std::make_shared<FolderConsent>(support / "library.json", defaultLibraryRoots());
    if (!namedFolders.empty()) consent->record(ConsentAnswer{true, namedFolders});
    FolderLibraryOptions options;
    options.index = support / "library.sqlite";
    // Asked through the shared consent object instead of being fixed here, so the library can see
    // roots that are agreed to later.
    options.roots = [consent] { return consent->readableRoots(); };
    // The index lies in this folder; leaving it out keeps the engine's own files from being taken
    // for the user's, even below a chosen root.
    options.excluded = {support};
    return LibraryParts{std::make_shared<FolderLibrary>(std::move(options)), consent};
  };
  setup.keepAwake = std::make_shared<LogindKeepAwake>();
  setup.deviceName = [] { return lumisafe::deviceName(); };
  setup.downloads = [] { return downloadsFolder(); };
  setup.openFile = openInDefaultApplication;
  setup.consentPrompt = std::make_shared<NamedFoldersPrompt>(std::move(namedFolders));
  return setup;
}

}  // namespace lumisafe
