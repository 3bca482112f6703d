#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace lumisafe::testing {

// A throw-away PostgreSQL cluster for tests: `initdb` in a temporary folder, started with `pg_ctl`,
// listening on a Unix socket in that folder only (no TCP port at all). The superuser "postgres" connects
// without a password. initdb refuses to run as root, so under root the server's programs run as the
// user "nobody", who then owns the folder.
//
//   PostgresCluster cluster;
//   cluster.start();                         // throws std::runtime_error when it cannot
//   cluster.url();                           // postgresql:///postgres?host=/tmp/...&user=postgres
//   cluster.url(cluster.createDatabase("t")) // a fresh database of its own
//   cluster.stop();                          // also done by the destructor, which removes the folder
class PostgresCluster {
 public:
  PostgresCluster();
  ~PostgresCluster();
  PostgresCluster(const PostgresCluster&) = delete;
  PostgresCluster& operator=(const PostgresCluster&) = delete;

  // Makes the cluster on first use and starts it; again after stop(), it starts the same cluster.
  void start();
  // Stops the server at once (pg_ctl stop -m immediate); the data stays until the destructor.
  void stop();
  bool running() const { return running_; }

  // The connection URL of a database of this cluster (libpq's form, the socket folder as host).
  std::string url(const std::string& database = "postgres") const;
  // Creates a database with a name unique in this cluster, starting with `prefix`; returns its name.
  std::string createDatabase(const std::string& prefix = "test");
  // Runs one SQL command as the superuser in `database`; returns psql's unaligned, tuples-only output.
  std::string sql(const std::string& command, const std::string& database = "postgres") const;

  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
  std::filesystem::path bin_;
  bool made_ = false;
  bool running_ = false;
  int databases_ = 0;
};

// Runs a program with these arguments, without a shell; returns its exit status and fills `output` with
// what it wrote on standard output and standard error.
int runProgram(const std::vector<std::string>& arguments, std::string* output = nullptr);

}  // namespace lumisafe::testing
