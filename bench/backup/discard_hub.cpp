// An HTTPS hub on 127.0.0.1 that holds nothing and discards every upload: the far end of the backup
// benchmarks, for our client and for curl alike.
//
//   discard_hub CERTIFICATE KEY     prints the port, serves until killed

#include <httplib.h>

#include <csignal>
#include <cstdlib>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  httplib::SSLServer server(argv[1], argv[2]);
  if (!server.is_valid()) return 1;
  server.set_tcp_nodelay(true);
  server.set_keep_alive_max_count(1000000);
  server.set_keep_alive_timeout(30);
  server.set_payload_max_length(64u << 20);
  server.Get(".*", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(R"({"exists":false,"offset":0})", "application/json");
  });
  // The chunk that reaches the file's size is answered 201, as a hub that kept the whole file answers it: a
  // client takes a plain 200 after its last chunk as unconfirmed and asks again.
  server.Put(".*",
             [](const httplib::Request& request, httplib::Response& response, const httplib::ContentReader& reader) {
               long long received = 0;
               reader([&received](const char*, size_t length) {
                 received += static_cast<long long>(length);
                 return true;
               });
               const long long offset = std::atoll(request.get_header_value("X-Offset").c_str());
               const bool whole = request.has_header("X-Total") &&
                                  offset + received >= std::atoll(request.get_header_value("X-Total").c_str());
               response.status = whole ? 201 : 200;
               response.set_content("{}", "application/json");
             });
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) return 1;
  std::printf("%d\n", port);
  std::fflush(stdout);
  server.listen_after_bind();
  return 0;
}
