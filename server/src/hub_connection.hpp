#pragma once

#include "address_slots.hpp"
#include "request_log.hpp"
#include "tls_socket.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <httplib.h>

#include <memory>
#include <optional>
#include <string>

namespace lumisafe::server {

class ConnectionServer;

// One client connection, driven by the event loop on a strand of its own: the TLS handshake, then
// requests one after another on the kept-alive connection. Each wait has a deadline (the handshake and a
// request's head are short, a pause inside a body or an answer may be longer); the route's work runs on
// the server's pool and its answer comes back to the strand. Between requests nothing is buffered.
class HubConnection : public std::enable_shared_from_this<HubConnection> {
 public:
  HubConnection(ConnectionServer& server, boost::asio::ip::tcp::socket socket, std::string peer, int peerPort,
                std::unique_ptr<AddressSlots::Slot> slot);
  ~HubConnection();
  HubConnection(const HubConnection&) = delete;
  HubConnection& operator=(const HubConnection&) = delete;

  void start();
  // The server is stopping: a connection waiting for a request ends now, one serving ends after it.
  void stopIfIdle();

 private:
  enum class Phase { Handshake, Idle, Head, Body, Working, Answering, Closing };
  using Step = void (HubConnection::*)();

  void arm(long long ms);
  void await(TlsSocket::Io io, Step then);
  void handshake();
  void awaitRequest(long long idleMs);
  void readHead();
  void beginBody();
  void readBody();
  void dispatch();
  void answer();
  void writeOut();
  void nextPiece();
  void afterAnswer();
  void refuse(int status, const std::string& text, bool logged);
  void drain();
  void end();
  void log();

  ConnectionServer& server_;
  TlsSocket tls_;
  boost::asio::steady_timer deadline_;
  std::string peer_;
  int peerPort_;
  std::unique_ptr<AddressSlots::Slot> slot_;
  Phase phase_ = Phase::Handshake;
  bool headStarted_ = false;
  bool continued_ = false;  // this request's Expect: 100-continue is seen to
  int served_ = 0;
  std::string in_;  // received and not yet parsed
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
  std::unique_ptr<httplib::Request> request_;
  std::unique_ptr<httplib::Response> response_;
  RequestNote note_;
  bool keepAlive_ = false;
  std::string out_;
  std::size_t written_ = 0;
  Step afterWrite_ = nullptr;
  std::uint64_t sent_ = 0;  // of a content provider's body
  std::size_t drainLeft_ = 0;
  std::uint64_t drainBudget_ = 0;  // a refused body's bytes to read and drop
};

}  // namespace lumisafe::server
