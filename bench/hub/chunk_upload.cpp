// Sends COUNT chunks of 4 MiB as PUTs through HubClient::data to URL (pinned to FINGERPRINT),
// one after another over the kept-alive connection; prints the seconds taken.
#include "hub/hub_client.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const int count = std::atoi(argv[3]);
  lumisafe::HubClient client(argv[1], argv[2], "bench-token");
  std::string chunk(4u << 20, '\0');
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>((i * 2654435761u) >> 24);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    auto answer = client.data("PUT", "/v1/photos/bench" + std::to_string(i),
                              {{"X-Offset", std::to_string(std::size_t(i) * chunk.size())}}, chunk);
    if (answer.status != 200) {
      std::fprintf(stderr, "chunk %d: status %d\n", i, answer.status);
      return 1;
    }
  }
  const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
  std::printf("%.6f\n", spent.count());
  return 0;
}
