#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace lumisafe::server::pg {

struct ResultClear {
  void operator()(PGresult* result) const { PQclear(result); }
};
struct ConnectionFinish {
  void operator()(PGconn* connection) const { PQfinish(connection); }
};

// A statement failed. `lost` when the connection itself went (the server closed it, restarted, or an
// administrator ended the backend): the work may be tried again on a fresh connection.
class Failure : public std::runtime_error {
 public:
  Failure(const std::string& what, std::string state, bool lost)
      : std::runtime_error(what), sqlState(std::move(state)), lost(lost) {}
  std::string sqlState;  // e.g. "23505" for a unique violation; empty when unknown
  bool lost;
};

// One bound parameter: text, binary bytes (bytea) or NULL.
struct Param {
  Param(std::int64_t number) : value(std::to_string(number)) {}
  Param(int number) : value(std::to_string(number)) {}
  Param(std::string_view text) : value(text) {}
  Param(const std::string& text) : value(text) {}
  Param(const char* text) : value(text) {}
  static Param bytes(std::string_view data) {
    Param param(data);
    param.binary = true;
    return param;
  }
  static Param null() {
    Param param("");
    param.isNull = true;
    return param;
  }
  std::string value;
  bool binary = false;
  bool isNull = false;
};

// The rows of one statement, read as text (the libpq default).
class Rows {
 public:
  explicit Rows(PGresult* result) : result_(result) {}
  int count() const { return PQntuples(result_.get()); }
  bool empty() const { return count() == 0; }
  std::int64_t integer(int row, int column) const;
  std::string text(int row, int column) const;
  std::string bytes(int row, int column) const;  // a bytea column
  bool isNull(int row, int column) const { return PQgetisnull(result_.get(), row, column) == 1; }
  std::int64_t affected() const;

 private:
  std::unique_ptr<PGresult, ResultClear> result_;
};

// One connection to the server. Every statement binds its parameters; none is put into the SQL text.
class Connection {
 public:
  // None when the server cannot be reached; `problem` says why.
  static std::unique_ptr<Connection> open(const std::string& url, std::string& problem);

  Rows run(std::string_view sql, std::initializer_list<Param> params = {});
  Rows run(std::string_view sql, const std::vector<Param>& params);
  // Several statements in one text, none with parameters (the schema's upgrades).
  void script(const char* sql);
  bool usable() const { return PQstatus(connection_.get()) == CONNECTION_OK; }
  // Ends a transaction that failed, if the connection still allows it.
  void rollBack();

 private:
  explicit Connection(PGconn* connection) : connection_(connection) {}
  std::unique_ptr<PGconn, ConnectionFinish> connection_;
};

}  // namespace lumisafe::server::pg
