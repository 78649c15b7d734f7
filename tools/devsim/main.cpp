// devsim PROFILE: serves the simulated device of a JSON profile (its MCUs, interfaces, modes,
// the CC2538 ROM hand-over, faults) on a pseudo-terminal until interrupted, so that the program
// can be tried by hand without hardware. The first line on stdout is the pty's path.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <exception>

#include "tools/devsim/simulation.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: devsim PROFILE\n");
    return 2;
  }
  // Block the stop signals before any thread starts, then wait for one of them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  try {
    devsim::Simulation device(devsim::SimulationProfile::from_file(argv[1]));
    device.start();
    std::printf("%s\n", device.path().c_str());
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stop, &signal);
    device.stop();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "devsim: %s\n", e.what());
    return 1;
  }
  return 0;
}
