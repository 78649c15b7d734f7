// devsim [--log FILE] PROFILE: serves the simulated device of a JSON profile (its MCUs,
// interfaces, modes, the CC2538 ROM hand-over, faults) on a pseudo-terminal until interrupted,
// so that the program can be tried by hand without hardware. The first line on stdout is the
// pty's path; with --log, every request the device receives is written to FILE as it arrives.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "tools/devsim/request_log.hpp"
#include "tools/devsim/simulation.hpp"

int main(int argc, char** argv) {
  std::string profile, log_path;
  bool usage_ok = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--log" && i + 1 < argc && log_path.empty()) {
      log_path = argv[++i];
    } else if (profile.empty() && !arg.empty() && arg[0] != '-') {
      profile = arg;
    } else {
      usage_ok = false;
    }
  }
  if (!usage_ok || profile.empty()) {
    std::fprintf(stderr, "usage: devsim [--log FILE] PROFILE\n");
    return 2;
  }
  // Block the stop signals before any thread starts, then wait for one of them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  try {
    std::unique_ptr<devsim::RequestLog> log;
    if (!log_path.empty()) log = std::make_unique<devsim::RequestLog>(log_path);
    devsim::Simulation device(devsim::SimulationProfile::from_file(profile));
    if (log) device.device().on_request([&log](const devsim::Frame& f) { log->write(f); });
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
