/*
 * Starts a helper program with one end of a socket pair and owns both the other end and the
 * process. The descriptor and signal setup is gathered first and applied by posix_spawn in the
 * child. Ownership then moves with the handle, and end closes the channel, kills the helper and
 * waits for it.
 */
#include "helper_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <cerrno>
#include <utility>

extern char** environ;

namespace lumisafe {
namespace {

constexpr int kChannel = 3;

// Pairs init with destroy on every return; a copy would destroy the same actions twice.
struct SpawnActions {
  posix_spawn_file_actions_t actions;
  SpawnActions() { posix_spawn_file_actions_init(&actions); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
};

struct SpawnAttributes {
  posix_spawnattr_t attributes;
  SpawnAttributes() { posix_spawnattr_init(&attributes); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

}  // namespace

std::optional<HelperProcess> HelperProcess::start(const std::filesystem::path& program,
                                                  const std::vector<std::string>& arguments) {
  int ends[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return std::nullopt;
  FileDescriptor ours(ends[0]);
  FileDescriptor given(ends[1]);
  // Above the descriptors the helper's own end is moved to, so that moving it never lands on itself.
  FileDescriptor theirs(::fcntl(given.get(), F_DUPFD_CLOEXEC, 10));
  if (!theirs) return std::nullopt;
  given.reset();

  SpawnActions actions;
  posix_spawn_file_actions_addopen(&actions.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions.actions, 1, "/dev/null", O_WRONLY, 0);
  // Actions run in the order added, so the copy to kChannel must come before the closing of
  // everything above it. The copy does not inherit close-on-exec and so stays open in the helper.
  posix_spawn_file_actions_adddup2(&actions.actions, theirs.get(), kChannel);
  // Nothing else of this process leaks into the helper, whatever was opened without close-on-exec.
  posix_spawn_file_actions_addclosefrom_np(&actions.actions, kChannel + 1);

  // Signals this process blocks or ignores would disarm the helper's bounds (SIGALRM, SIGXCPU).
  SpawnAttributes attributes;
  sigset_t none;
  sigset_t every;
  sigemptyset(&none);
  sigfillset(&every);
  posix_spawnattr_setsigmask(&attributes.attributes, &none);
  posix_spawnattr_setsigdefault(&attributes.attributes, &every);
  // Group 0 means a new group with the helper's own pid as its id.
  posix_spawnattr_setpgroup(&attributes.attributes, 0);
  posix_spawnattr_setflags(&attributes.attributes,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<std::string> all{program.string()};
  all.insert(all.end(), arguments.begin(), arguments.end());
  // These pointers reach into the strings of `all`, which must not change from here until the
  // spawn.
  std::vector<char*> argv;
  for (std::string& argument : all) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &actions.actions, &attributes.attributes, argv.data(), environ) != 0)
    return std::nullopt;
  // The helper's end closes here on return, so that reading our end can report the end of the
  // stream once the helper is gone.
  return HelperProcess(pid, std::move(ours));
}

HelperProcess::~HelperProcess() {
  end();
}

// The source is left with pid -1, so its destructor kills nothing.
HelperProcess::HelperProcess(HelperProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), channel_(std::move(other.channel_)) {}

HelperProcess& HelperProcess::operator=(HelperProcess&& other) noexcept {
  if (this != &other) {
    end();
    pid_ = std::exchange(other.pid_, -1);
    channel_ = std::move(other.channel_);
  }
  return *this;
}

void HelperProcess::end() {
  channel_.reset();
  // Makes a second call harmless, and keeps kill from getting 0 or -1, which address whole sets of
  // processes.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  // Waiting removes the zombie; a signal may interrupt it, so it is tried again.
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

}  // namespace lumisafe
