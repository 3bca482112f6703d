/*
 * Starts the program: it gathers the options, then creates and runs the delegate, whose result is
 * the exit status.
 */
#include "app/app_delegate.hpp"
#include "app/rendering.hpp"
#include "app/runtime_folder.hpp"

#include <algorithm>
#include <string_view>

int main(int argc, char** argv) {
  lumisafe::AppDelegate::Options options;
  options.environment = lumisafe::processEnvironment();
  options.inspect = std::any_of(argv + 1, argv + argc, [](const char* arg) { return std::string_view(arg) == "--inspect"; });
  // This call and chooseRendering may set environment variables, so both come before the delegate
  // exists.
  lumisafe::ensureRuntimeFolder(options.environment);
  options.gpu = lumisafe::chooseRendering(options.environment);
  auto delegate = lumisafe::AppDelegate::create(std::move(options));
  return delegate->run(argv[0]);
}
