/*
 * Runs a private PostgreSQL server by calling its command-line programs. The first start() finds
 * the programs, makes the cluster with initdb and starts it with pg_ctl; a later one only starts
 * it again. url() and sql() then reach the server through the socket in the temporary folder made
 * by the constructor. start() has to come before sql() and createDatabase(), because it also sets
 * bin_, where psql is looked up. The programs are run by runProgram(), which joins their two
 * output streams into one text.
 */
#include "support/postgres_cluster.hpp"

#include <fcntl.h>
#include <grp.h>
#include <linux/close_range.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace lumisafe::testing {
namespace {

// The fixed Debian folder is tried first, since Debian keeps initdb off the PATH; elsewhere
// pg_config names the folder.
std::filesystem::path serverPrograms() {
  const std::filesystem::path debian = "/usr/lib/postgresql/15/bin";
  std::error_code error;
  if (std::filesystem::exists(debian / "initdb", error)) return debian;
  std::string bindir;
  // pg_config ends its answer with a newline, which would otherwise become part of the path.
  if (runProgram({"pg_config", "--bindir"}, &bindir) == 0) {
    while (!bindir.empty() && (bindir.back() == '\n' || bindir.back() == '\r')) bindir.pop_back();
    return bindir;
  }
  throw std::runtime_error("PostgreSQL's programs (initdb, pg_ctl) are not installed");
}

// The server's programs refuse to run as root: they run as "nobody" then.
std::vector<std::string> asServerUser(std::vector<std::string> arguments) {
  if (::geteuid() != 0) return arguments;
  // setpriv refuses to change the group unless told what to do with the supplementary groups; here
  // root's are dropped.
  std::vector<std::string> wrapped = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
  wrapped.insert(wrapped.end(), arguments.begin(), arguments.end());
  return wrapped;
}

// mkdtemp gives the folder to its maker with mode 0700, so under root "nobody" could not create
// anything in it without this change of owner.
void giveToServerUser(const std::filesystem::path& path) {
  if (::geteuid() != 0) return;
  const passwd* user = ::getpwnam("nobody");
  const group* group = ::getgrnam("nogroup");
  if (!user || !group || ::chown(path.c_str(), user->pw_uid, group->gr_gid) != 0)
    throw std::runtime_error("cannot give " + path.string() + " to the user nobody");
}

}  // namespace

int runProgram(const std::vector<std::string>& arguments, std::string* output) {
  // The pointers lead into `arguments`, and the list is complete before the fork, so the child
  // need not allocate memory. execvp wants the null at the end.
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::array<int, 2> pipe{-1, -1};
  if (::pipe2(pipe.data(), O_CLOEXEC) != 0) return -1;
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(pipe[0]);
    ::close(pipe[1]);
    return -1;
  }
  // The copies made by dup2 lose the close-on-exec flag and so survive execvp. When the program
  // cannot be executed the child exits with 127, so a missing program gives 127 and not -1.
  if (child == 0) {
    ::dup2(pipe[1], STDOUT_FILENO);
    ::dup2(pipe[1], STDERR_FILENO);
    const int nothing = ::open("/dev/null", O_RDONLY);
    if (nothing >= 0) ::dup2(nothing, STDIN_FILENO);
    // The server outlives this call: it must not inherit the test's sockets (a hub's listening port).
    ::close_range(3, ~0U, 0);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(pipe[1]);
  std::string text;
  std::array<char, 4096> block{};
  // The output is read to its end before waitpid: a child that had filled the pipe would block,
  // and waiting for it first would never finish. The end comes when no process holds the write end
  // any longer.
  for (ssize_t got; (got = ::read(pipe[0], block.data(), block.size())) != 0;) {
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    text.append(block.data(), static_cast<std::size_t>(got));
  }
  ::close(pipe[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (output) *output = std::move(text);
  // A program ended by a signal has no exit status and gives -1, the same as a failed pipe or
  // fork.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

PostgresCluster::PostgresCluster() {
  std::string pattern = (std::filesystem::temp_directory_path() / "lumisafe-pg-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  folder_ = pattern;
}

PostgresCluster::~PostgresCluster() {
  // The server must be down before its folder is removed, or it would go on writing there.
  stop();
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

void PostgresCluster::start() {
  if (running_) return;
  std::string output;
  // made_ outlasts stop(), so a restart skips initdb and finds the earlier databases.
  if (!made_) {
    bin_ = serverPrograms();
    giveToServerUser(folder_);
    if (runProgram(asServerUser({(bin_ / "initdb").string(), "-D", (folder_ / "data").string(), "-U", "postgres",
                                 "--auth=trust", "--encoding=UTF8", "--no-sync", "--locale=C.UTF-8"}),
                   &output) != 0)
      throw std::runtime_error("initdb failed: " + output);
    made_ = true;
  }
  // The socket only, in the cluster's own folder. fsync off: the data is thrown away anyway, and a stopped
  // server (even -m immediate) loses nothing the system already holds. Commits stay synchronous, so that
  // a test that stops and starts the server finds every answered change.
  const std::string settings = "-c listen_addresses='' -k " + folder_.string() +
                               " -c fsync=off -c full_page_writes=off -c max_connections=200";
  // -w waits up to 60 seconds until the server takes connections, so sql() can follow at once. -l
  // sends the server's output to a file; if the server kept runProgram's pipe, the read there
  // would not end while it runs.
  if (runProgram(asServerUser({(bin_ / "pg_ctl").string(), "start", "-w", "-t", "60", "-D",
                               (folder_ / "data").string(), "-l", (folder_ / "server.log").string(), "-o", settings}),
                 &output) != 0)
    throw std::runtime_error("pg_ctl start failed: " + output);
  running_ = true;
}

void PostgresCluster::stop() {
  if (!running_) return;
  runProgram(asServerUser({(bin_ / "pg_ctl").string(), "stop", "-w", "-t", "60", "-m", "immediate", "-D",
                           (folder_ / "data").string()}));
  running_ = false;
}

// The part before the database name stays empty, so libpq takes the host from the query; a host
// starting with a slash is a socket folder.
std::string PostgresCluster::url(const std::string& database) const {
  return "postgresql:///" + database + "?host=" + folder_.string() + "&user=postgres";
}

// With prefix "t" in process 4321 the third database is "t_4321_3". The name goes into the SQL
// unquoted, so the prefix must be a plain lower-case identifier: PostgreSQL folds capitals, and
// url() would then name another database.
std::string PostgresCluster::createDatabase(const std::string& prefix) {
  const std::string name = prefix + "_" + std::to_string(::getpid()) + "_" + std::to_string(++databases_);
  sql("CREATE DATABASE " + name);
  return name;
}

// No change of user is needed, as trust authentication lets any system user connect as "postgres".
// -X keeps a personal psqlrc from altering the output. Notices from standard error are part of the
// result too.
std::string PostgresCluster::sql(const std::string& command, const std::string& database) const {
  std::string output;
  const int status = runProgram({(bin_ / "psql").string(), "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-h",
                                 folder_.string(), "-U", "postgres", "-d", database, "-c", command},
                                &output);
  if (status != 0) throw std::runtime_error("psql failed: " + command + ": " + output);
  while (!output.empty() && output.back() == '\n') output.pop_back();
  return output;
}

}  // namespace lumisafe::testing
