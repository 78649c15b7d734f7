// devsim PROFILE: serves a simulated device on a pseudo-terminal until interrupted, so that
// the program can be tried by hand without hardware.
#include <csignal>
#include <cstdio>
#include <exception>

#include <unistd.h>

#include "tools/devsim/device.hpp"

namespace {
volatile std::sig_atomic_t stop_requested = 0;
void on_signal(int) { stop_requested = 1; }
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: devsim PROFILE\n");
    return 2;
  }
  try {
    devsim::Device device(devsim::Profile::from_file(argv[1]));
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    device.start();
    std::printf("%s\n", device.path().c_str());
    std::fflush(stdout);
    while (!stop_requested) ::pause();
    device.stop();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "devsim: %s\n", e.what());
    return 1;
  }
  return 0;
}
