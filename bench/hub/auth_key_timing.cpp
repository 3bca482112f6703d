// Prints the mean seconds of one authentication-key derivation, over ROUNDS rounds.
#include "hub/crypto.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
  volatile std::size_t sink = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) sink = sink + lumisafe::Crypto::authKey("x", "secret").size();
  const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
  std::printf("%.6f\n", spent.count() / rounds);
  return sink == 0;
}
