// How late the GUI thread answers while the window flashes: the program's controller on the
// offscreen platform, built from "-v . -f PACKAGE" (every logger at DEBUG into the log pane),
// runs a whole flash of the end-to-end package on the simulated ZV-TX paced at 115200; a 10 ms
// timer in the GUI thread records how late each tick fires. Prints the 99th percentile of the
// lateness during the flash and, last, "ratio: X": that percentile over one frame at 60 Hz
// (16.7 ms). Below 1 means the window keeps up.
//
//   window_latency [--quick]     (--quick: the tests' small images)
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include <QElapsedTimer>
#include <QTimer>

#include "belvik/app_driver.hpp"
#include "revoziz/flashing/e2e/flash_run_files.hpp"
#include "revoziz/ui/cli/console.hpp"
#include "revoziz/ui/cli/util.hpp"
#include "revoziz/util/logging/logger.hpp"
#include "tools/devsim/simulation.hpp"

namespace {

constexpr double FRAME_MS = 1000.0 / 60.0;
constexpr int TICK_MS = 10;

int run(bool quick) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const belvik::testing::ScopedHome home;
  const revoziz::testing::FlashRunFiles files("", quick ? 1 : 3);
  devsim::Simulation sim(files.profile());
  sim.start();
  const belvik::testing::ScopedExtraPorts ports({sim.path()});

  const std::vector<std::string> arguments{"-v", ".", "-f", files.kpk().string()};
  const belvik::app::Arguments args = belvik::app::parse_arguments(arguments);
  revoziz::util::logging::register_module_loggers();
  // As the program does: every logger at DEBUG, on standard error and in the log pane.
  revoziz::ui::cli::configure_logging(args.shared, {}, {}, revoziz::ui::cli::plain_console_bail);

  auto application = belvik::app::build_application(args, "window_latency");
  belvik::testing::accept_eula_beforehand();
  application->start_up();
  if (!belvik::testing::sign_in_as_guest(*application)) {
    std::fprintf(stderr, "the simulated device was not listed\n");
    return 1;
  }

  std::vector<double> lateness;
  QElapsedTimer since_tick;
  QTimer ticker;
  ticker.setTimerType(Qt::PreciseTimer);
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    if (application->flash_in_progress()) lateness.push_back(std::max(0.0, since_tick.nsecsElapsed() / 1e6 - TICK_MS));
    since_tick.restart();
  });
  since_tick.start();
  ticker.start(TICK_MS);
  const auto started = std::chrono::steady_clock::now();
  application->window->action_flash->trigger();
  const bool complete = belvik::testing::process_events_until(
      [&] {
        return application->window->progress_bar->format() == QStringLiteral("Flashing complete") &&
               !application->flash_in_progress();
      },
      900);
  ticker.stop();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const int lines = application->window->log_view->document()->blockCount();
  application->window->close();
  application->close_down();
  sim.stop();
  if (!complete || lateness.empty()) {
    std::fprintf(stderr, "the flash did not complete\n");
    return 1;
  }
  std::sort(lateness.begin(), lateness.end());
  const double p99 = lateness[std::min(lateness.size() - 1, static_cast<std::size_t>(lateness.size() * 0.99))];
  std::printf("flash: %.1f s, %zu ticks, %d log-pane lines\n", wall, lateness.size(), lines);
  std::printf("lateness: median %.2f ms, 99th percentile %.2f ms, worst %.2f ms\n", lateness[lateness.size() / 2], p99,
              lateness.back());
  std::printf("ratio: %.3f\n", p99 / FRAME_MS);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  return revoziz::ui::cli::run_main([&] { return run(quick); });
}
