/*
 * Wraps a libpq connection and its results, turning failed statements into a Failure exception
 * that carries the message, the SQLSTATE and whether the connection was lost. Statements with
 * parameters go through run and fixed SQL through script. Results are asked for as text, and the
 * Rows readers convert them from that form.
 */
#include "pg_connection.hpp"

#include <cstdlib>

namespace lumisafe::server::pg {
namespace {

// Memory that libpq allocated must go back through PQfreemem, not delete.
struct FreeMemory {
  void operator()(unsigned char* memory) const { PQfreemem(memory); }
};

// Connection failures (class 08) and an administrator's or the server's shutdown of the backend (57P01,
// 57P02, 57P03) are mended by a fresh connection; anything else is the statement's own fault.
bool connectionLost(const std::string& state) {
  // A test for the prefix: "08006" matches, "22008" does not.
  return state.rfind("08", 0) == 0 || state == "57P01" || state == "57P02" || state == "57P03";
}

}  // namespace

std::int64_t Rows::integer(int row, int column) const {
  // An SQL NULL arrives as an empty string and so reads as 0.
  return std::strtoll(PQgetvalue(result_.get(), row, column), nullptr, 10);
}

std::string Rows::text(int row, int column) const {
  return std::string(PQgetvalue(result_.get(), row, column),
                     static_cast<std::size_t>(PQgetlength(result_.get(), row, column)));
}

std::string Rows::bytes(int row, int column) const {
  std::size_t size = 0;
  const std::unique_ptr<unsigned char, FreeMemory> raw(
      PQunescapeBytea(reinterpret_cast<const unsigned char*>(PQgetvalue(result_.get(), row, column)), &size));
  if (!raw) return {};
  return std::string(reinterpret_cast<const char*>(raw.get()), size);
}

std::int64_t Rows::affected() const {
  // The count comes as text, empty for commands that affect no rows by nature, which gives 0.
  return std::strtoll(PQcmdTuples(result_.get()), nullptr, 10);
}

std::unique_ptr<Connection> Connection::open(const std::string& url, std::string& problem) {
  // Owned before the check, because libpq returns an object that must be freed even when
  // connecting failed.
  std::unique_ptr<Connection> connection(new Connection(PQconnectdb(url.c_str())));
  if (!connection->connection_ || PQstatus(connection->connection_.get()) != CONNECTION_OK) {
    problem = connection->connection_ ? PQerrorMessage(connection->connection_.get()) : "out of memory";
    while (!problem.empty() && problem.back() == '\n') problem.pop_back();
    return nullptr;
  }
  // Notices (e.g. "there is no transaction in progress") are not the hub's to print.
  PQsetNoticeProcessor(connection->connection_.get(), [](void*, const char*) {}, nullptr);
  return connection;
}

Rows Connection::run(std::string_view sql, std::initializer_list<Param> params) {
  return run(sql, std::vector<Param>(params));
}

Rows Connection::run(std::string_view sql, const std::vector<Param>& params) {
  std::vector<const char*> values;
  std::vector<int> lengths;
  std::vector<int> formats;
  for (const Param& param : params) {
    // A null pointer sends SQL NULL, while an empty string stays an empty value. The pointers
    // reach into params, which must outlive the call.
    values.push_back(param.isNull ? nullptr : param.value.c_str());
    lengths.push_back(static_cast<int>(param.value.size()));
    formats.push_back(param.binary ? 1 : 0);
  }
  const std::string text(sql);
  // The null types let the server infer them; the final 0 asks for text results, which integer and
  // bytes rely on.
  PGresult* raw = PQexecParams(connection_.get(), text.c_str(), static_cast<int>(params.size()), nullptr,
                               values.data(), lengths.data(), formats.data(), 0);
  Rows rows(raw);
  const ExecStatusType status = raw ? PQresultStatus(raw) : PGRES_FATAL_ERROR;
  // A result read from a connection that has since gone bad is not trusted.
  if ((status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) && usable()) return rows;
  const char* field = raw ? PQresultErrorField(raw, PG_DIAG_SQLSTATE) : nullptr;
  const std::string state = field ? field : "";
  // Copied here because the text belongs to the result, which is freed when rows goes away.
  std::string message = raw ? PQresultErrorMessage(raw) : PQerrorMessage(connection_.get());
  while (!message.empty() && message.back() == '\n') message.pop_back();
  // The last argument separates a lost connection from a bad statement: "57P01" sets it, "23505"
  // on a working connection does not.
  throw Failure(message, state, !usable() || connectionLost(state));
}

void Connection::script(const char* sql) {
  PGresult* raw = PQexec(connection_.get(), sql);
  const Rows rows(raw);
  // The status is that of the last command run, so a script ending in a query that returns rows
  // would throw.
  if (raw && PQresultStatus(raw) == PGRES_COMMAND_OK) return;
  const char* field = raw ? PQresultErrorField(raw, PG_DIAG_SQLSTATE) : nullptr;
  const std::string state = field ? field : "";
  throw Failure(raw ? PQresultErrorMessage(raw) : PQerrorMessage(connection_.get()), state,
                !usable() || connectionLost(state));
}

void Connection::rollBack() {
  // Without a connection there is nothing to undo: the server drops an open transaction when its
  // session ends.
  if (!usable()) return;
  PQclear(PQexec(connection_.get(), "ROLLBACK"));
}

}  // namespace lumisafe::server::pg
