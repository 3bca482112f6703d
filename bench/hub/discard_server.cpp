// An HTTPS server on 127.0.0.1 that reads every request body and throws it away, answering "{}".
// Usage: bench_discard_server CERT KEY; prints the port, then serves until killed.
#include <httplib.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  httplib::SSLServer server(argv[1], argv[2]);
  server.set_payload_max_length(64u << 20);
  server.Put(".*", [](const httplib::Request&, httplib::Response& response, const httplib::ContentReader& reader) {
    std::size_t received = 0;
    reader([&received](const char*, std::size_t length) {
      received += length;
      return true;
    });
    response.set_content("{\"received\":" + std::to_string(received) + "}", "application/json");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::printf("%d\n", port);
  std::fflush(stdout);
  server.listen_after_bind();
  return 0;
}
