// Analysis of the end-to-end package when its project data cannot be fetched: a process of its
// own, so that no earlier test has cached them.
#include <gtest/gtest.h>

#include "belvik/gui/constants.hpp"
#include "revoziz/flashing/e2e/flash_run_files.hpp"
#include "revoziz/flashing/silence_aware_clock.hpp"
#include "revoziz/user_platform/files.hpp"
#include "tools/devsim/simulation.hpp"
#include "work_thread.hpp"

namespace belvik::workers {
namespace {

TEST(WorkerOffline, AnalysisNeedingProjectDataWithoutNetworkShowsNoInternetConnection) {
  revoziz::testing::FlashRunFiles files;
  // Port 9 (discard) on the loopback: nothing listens there.
  revoziz::user_platform::ScopedDefinitionsDatabase unreachable({"https://127.0.0.1:9/ok"});
  devsim::Simulation sim(files.profile());
  revoziz::util::ScopedClock clock(std::make_shared<revoziz::testing::SilenceAwareClock>([] { return false; }));
  sim.start();
  testing::ScopedExtraPorts ports({sim.path()});
  {
    testing::WorkThread work;
    QSignalSpy rows(&work.worker(), &MainWorker::signal_analyzed_file);
    work.run([&work] { work.conn().do_scan(); });
    const QString file = QString::fromStdString(files.kpk().string());
    work.run([&work, file] { work.worker().do_analyze(file, true, false); });
    EXPECT_TRUE(work.shown("No Internet connection", gui::STATUS::FAIL)) << ::testing::PrintToString(work.phrases());
    EXPECT_EQ(rows.count(), 0);
  }
  sim.stop();
}

}  // namespace
}  // namespace belvik::workers
