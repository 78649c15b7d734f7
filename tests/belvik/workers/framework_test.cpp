// The worker framework without devices: the guards, the work thread's order and its queued
// signals, start-up initialisation, the interface the window connects to, and the progress
// consumer of a flash.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "belvik/gui/constants.hpp"
#include "belvik/workers/flash_progress.hpp"
#include "login_fixture.hpp"
#include "revoziz/exceptions.hpp"
#include "support/log_capture.hpp"
#include "work_thread.hpp"

namespace belvik::workers {
namespace {

using gui::STATUS;
using revoziz::flashing::PayloadType;
using revoziz::flashing::StepType;
using revoziz::testing::LogCapture;
using revoziz::util::logging::ERROR;
using revoziz::util::logging::INFO;
using testing::WorkThread;

// Tests the worker layer without devices. It covers the guard that turns an escaping exception
// into an error log, a status message and a released GUI lock, and the wrapper that hands a task's
// result to a receiver in the GUI thread. It checks that posted requests run one at a time in the
// work thread and that their signals come back queued, and that the slot, signal and meta-type
// names the window connects to exist. It also covers the start-up sequence and the progress
// consumer of a flash, including its percentage arithmetic and the signals and log lines its steps
// send. Each test drives a WorkThread, posting functions to the work thread and then reading what
// its recorders (phrases, shown, work_on, work_off) collected.
TEST(WorkerGuards, AnEscapingErrorIsLoggedShownAndUnlocksTheGui) {
  WorkThread work;
  // Captures the records of the same logger the guards are given below, so the test can read what
  // they wrote at error level.
  LogCapture log("belvik.workers.main");
  std::vector<bool> results;
  work.run([&] {
    auto& w = work.worker();
    // Each guard that catches an exception emits one work-off, and work_locked emits its own on
    // leaving, which makes up the three offs and the single on counted at the end.
    w.work_locked([&] {
      // guarded returns false when its function throws; the InvalidFileError carries a nested
      // runtime_error, and both the outer and the inner message must appear in the one logged
      // error.
      results.push_back(w.guarded(revoziz::util::logging::get_logger("belvik.workers.main"), [] {
        throw revoziz::InvalidFileError("outer", std::make_exception_ptr(std::runtime_error("inner cause")));
      }));
    });
    // A function that returns normally makes guarded return true and adds no phrase, no log record
    // and no lock signal.
    results.push_back(w.guarded(revoziz::util::logging::get_logger("belvik.workers.main"), [] {}));
    // A child worker's guard reports through its main worker.
    results.push_back(work.conn().guarded(revoziz::util::logging::get_logger("belvik.workers.main"), [] { throw 7; }));
  });
  // Results in call order: the throw inside the lock, the normal call, and the child's throw of a
  // plain int.
  EXPECT_EQ(results, (std::vector<bool>{false, true, false}));
  // Each of the two failures adds the same phrase once; the successful call adds none.
  EXPECT_EQ(work.phrases(), (std::vector<std::string>{"Unexpected error; see application log",
                                                      "Unexpected error; see application log"}));
  EXPECT_TRUE(work.shown("Unexpected error; see application log", STATUS::ERROR));
  const auto errors = log.messages(ERROR);
  // Exactly two error records, one per failed guard, in the order the failures happened.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors[0].find("outer"), std::string::npos) << errors[0];
  EXPECT_NE(errors[0].find("inner cause"), std::string::npos) << errors[0];
  // An int is no std::exception, so there is no message to include and the guard logs a fixed text
  // instead.
  EXPECT_EQ(errors[1], "Error in a worker task: an exception of unknown type.");
  // The lock's own off after the guard's: the GUI is unlocked on every path.
  EXPECT_EQ(work.work_on.count(), 1);
  EXPECT_EQ(work.work_off.count(), 3);
}

TEST(WorkerGuards, CallbackWrapperHandsTheResultToTheReceiversThread) {
  WorkThread work;
  QObject receiver;  // in the GUI thread
  std::vector<std::pair<int, bool>> called;
  // The slot simply runs each WorkerCallback it receives; receiver belongs to the GUI thread and
  // the worker to the work thread, so the connection is queued and the slot runs in the GUI
  // thread.
  QObject::connect(&work.worker(), &BaseMainWorker::callback_, &receiver,
                   [](const WorkerCallback& f) { f(); });
  QThread* const gui = QThread::currentThread();
  work.run([&] {
    // The first function's result, 42, is wrapped with the callback and sent through callback_.
    work.worker().with_callback<int>([&](int r) { called.emplace_back(r, QThread::currentThread() == gui); },
                                     [] { return 42; });
    // With an empty callback nothing is recorded, so the expected list holds only the first
    // result.
    work.worker().with_callback<int>({}, [] { return 1; });
  });
  // The bool records that the callback ran in the GUI thread, not in the work thread that computed
  // the result.
  EXPECT_EQ(called, (std::vector<std::pair<int, bool>>{{42, true}}));
}

TEST(WorkerThreadOrder, RequestsRunOneAtATimeInArrivalOrderAndSignalsArriveQueued) {
  WorkThread work;
  std::vector<int> order;
  // Counts the tasks running at a given moment; any task that finds it above zero on entry
  // overlapped another.
  std::atomic<int> running{0};
  bool overlapped = false;
  QThread* const gui = QThread::currentThread();
  QObject window;
  std::vector<std::pair<std::string, bool>> shown;
  // window is created in the GUI thread, so each feedback_ from the work thread is queued to it;
  // the slot records the text and whether it ran in the GUI thread.
  QObject::connect(&work.worker(), &BaseMainWorker::feedback_, &window,
                   [&](const QString& m, int) { shown.emplace_back(m.toStdString(), QThread::currentThread() == gui); });
  for (int i = 0; i < 5; ++i) {
    work.post([&, i] {
      // fetch_add returns the count before the increment, so any value other than zero marks an
      // overlap; once set, the flag stays set.
      overlapped = overlapped || running.fetch_add(1) != 0;
      EXPECT_EQ(QThread::currentThread(), &work.thread());
      order.push_back(i);
      work.worker().emit_feedback(QString::number(i));
      running.fetch_sub(1);
    });
  }
  // order and shown are read right after this call, so it must return only after all five tasks
  // and the signals they queued have been handled.
  work.sync();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_FALSE(overlapped);
  // The connection made in the GUI thread to a worker in the work thread is queued back.
  EXPECT_EQ(shown, (std::vector<std::pair<std::string, bool>>{{"0", true}, {"1", true}, {"2", true}, {"3", true}, {"4", true}}));
  // The main worker and both child workers all belong to the one work thread.
  EXPECT_EQ(work.worker().thread(), &work.thread());
  EXPECT_EQ(work.conn().thread(), &work.thread());
  EXPECT_EQ(work.login().thread(), &work.thread());
}

// The signatures that the window and the controller connect to.
TEST(WorkerInterface, SlotsAndSignalsHaveTheirArgumentTypes) {
  // Constructed without a work thread, since only its meta-objects are read.
  MainWorker worker;
  const QMetaObject& main = *worker.metaObject();
  // indexOfSlot takes normalised signatures, so argument types are written as Qt normalises them:
  // no spaces, no const and no references.
  for (const char* slot : {"do_init()", "do_analyze(QString,bool,bool)", "do_flash(QString,bool,bool)",
                           "do_recommend()", "do_auto_select_conn(QString)"}) {
    EXPECT_GE(main.indexOfSlot(slot), 0) << slot;
  }
  for (const char* signal :
       {"feedback_(QString,int)", "state_work_on_()", "state_work_off_()", "callback_(belvik::workers::WorkerCallback)",
        "conn_auto_selected_()", "signal_wizoptions(revoziz::flashing::profile::Profile,belvik::workers::TierReports)",
        "signal_progress_macro(int)",
        "signal_progress_micro(revoziz::flashing::PayloadType,int,revoziz::flashing::StepType,int)",
        "filepath_(QString)", "signal_clear_table()", "signal_divide_table(QString)",
        "signal_analyzed_nofile(belvik::workers::McuSoftwareList)", "signal_analyzed_file(belvik::workers::EventRows)",
        "init_done_()"}) {
    // A negative index means no signal of exactly this name and argument list exists, so a
    // connection by this signature would fail.
    EXPECT_GE(main.indexOfSignal(signal), 0) << signal;
  }
  // worker_conn and worker_login are reached through the main worker, and their meta-objects are
  // checked the same way.
  const QMetaObject& conn = *worker.worker_conn->metaObject();
  for (const char* slot : {"do_scan()", "emit_conn_strs()", "emit_conn_index()", "recieve_conn_index(int)",
                           "update_curr_conn()"}) {
    EXPECT_GE(conn.indexOfSlot(slot), 0) << slot;
  }
  for (const char* signal : {"conn_str_(QString)", "clear_connection_strings_()", "conn_index_(int)",
                             "conn_port_(QString)", "connected_state_on_()", "connected_state_off_()"}) {
    EXPECT_GE(conn.indexOfSignal(signal), 0) << signal;
  }
  const QMetaObject& login = *worker.worker_login->metaObject();
  for (const char* slot : {"do_guest_login()", "do_login(QString)", "do_logout()", "save_state()", "load_state()"}) {
    EXPECT_GE(login.indexOfSlot(slot), 0) << slot;
  }
  for (const char* signal : {"login_state_()", "guest_state_()", "logout_state_()", "user_(belvik::workers::UserPtr)",
                             "user_fields_(QString,QString,int)"}) {
    EXPECT_GE(login.indexOfSignal(signal), 0) << signal;
  }
  // Every type that crosses threads is registered.
  for (const char* type : {"belvik::workers::WorkerCallback", "belvik::workers::TierReports",
                           "belvik::workers::McuSoftwareList", "belvik::workers::EventRows", "belvik::workers::UserPtr",
                           "revoziz::flashing::PayloadType", "revoziz::flashing::StepType",
                           "revoziz::flashing::profile::Profile"}) {
    // A queued connection copies its arguments, so each type passed between the work thread and
    // the GUI thread must be known to the meta-type system under this exact name.
    EXPECT_TRUE(QMetaType::fromName(type).isValid()) << type;
  }
}

// Uses the login fixture, so the sign-out at start-up runs against an emptied settings store and
// an in-memory secret store.
class WorkerStartUp : public testing::LoginWorkerTest {};

TEST_F(WorkerStartUp, InitialisationSignsOutScansAndSaysDone) {
  // No extra ports are added, so the start-up scan ends with no connected device.
  testing::ScopedExtraPorts none({});
  auto& work = start();
  std::mutex mutex;
  std::vector<std::string> seen;
  // Returns a slot that records one label; the mutex guards the list because these slots run in
  // the work thread.
  auto note = [&](const char* what) {
    return [&, what] {
      std::lock_guard lock(mutex);
      seen.emplace_back(what);
    };
  };
  // Direct connections run the slot at the moment of emission in the emitting thread, so the
  // recorded order is the order in which do_init emits.
  QObject::connect(&work.login(), &LoginWorker::logout_state_, &work.login(), note("logout"), Qt::DirectConnection);
  QObject::connect(&work.conn(), &ConnWorker::connected_state_off_, &work.conn(), note("no device"),
                   Qt::DirectConnection);
  QObject::connect(&work.worker(), &MainWorker::init_done_, &work.worker(), note("done"), Qt::DirectConnection);
  // Through the meta-object, as a queued connection delivers it.
  QMetaObject::invokeMethod(&work.worker(), "do_init", Qt::QueuedConnection);
  work.sync();
  // do_init signs out first, then scans and reports no connected device, and reports done last.
  EXPECT_EQ(seen, (std::vector<std::string>{"logout", "no device", "done"}));
  // The scan adds these two phrases; the sign-out adds none.
  EXPECT_EQ(work.phrases(), (std::vector<std::string>{"Scanning", "Scan completed"}));
}

// An event of firmware without a bid, as a consumer sees it.
class Firmware final : public revoziz::flashing::EventProtocol {
 public:
  // The payload type is the only member of the event that this consumer needs.
  PayloadType get_payload_type() const override { return PayloadType::FIRMWARE; }
};

TEST(WorkerProgress, BarsNeverDivideByZeroAndStopAtFull) {
  struct Case {
    int ticks;
    int total;
    std::optional<int> percent;
  };
  // macro_percent gives no value for a zero total and 100 once ticks reach or pass the total;
  // otherwise it rounds down, so 3 of 14, which is 21.4, gives 21.
  for (const auto& c : {Case{0, 0, std::nullopt}, Case{3, 0, std::nullopt}, Case{0, 4, 0}, Case{1, 4, 25},
                        Case{3, 14, 21}, Case{14, 14, 100}, Case{15, 14, 100}}) {
    EXPECT_EQ(macro_percent(c.ticks, c.total), c.percent) << c.ticks << "/" << c.total;
  }
  struct Cell {
    std::int64_t done;
    std::int64_t size;
    int percent;
  };
  // cell_percent treats a zero size as complete whatever is done, caps overshoot at 100 and rounds
  // down, so 2 of 3 gives 66. In the last case done times 100 would not fit in 64 bits, and the
  // expected 50 requires a computation that avoids that product.
  for (const auto& c : {Cell{0, 0, 100}, Cell{5, 0, 100}, Cell{0, 10, 0}, Cell{3, 10, 30}, Cell{2, 3, 66},
                        Cell{12, 10, 100}, Cell{std::int64_t{1} << 60, std::int64_t{1} << 61, 50}}) {
    EXPECT_EQ(cell_percent(c.done, c.size), c.percent) << c.done << "/" << c.size;
  }
}

TEST(WorkerProgress, LevelsMoveTheMainBarAndTheCellsOfTheirStep) {
  std::vector<std::string> seen;
  // The first callback receives the main bar's percent; the second receives a cell's payload type,
  // MCU index, step and percent. Each call is recorded as text in order.
  FlashProgress progress({[&](int p) { seen.push_back("macro " + std::to_string(p)); },
                          [&](PayloadType, int mcu, StepType step, int p) {
                            seen.push_back("cell " + std::to_string(mcu) + " " + std::to_string(static_cast<int>(step)) +
                                           " " + std::to_string(p));
                          }});
  LogCapture log("belvik.workers.main");
  const Firmware firmware;
  {
    // Opened through the OverallProgress base with 2 steps, so each step is worth 50 percent of
    // the main bar; opening it sends macro 0.
    auto steps = static_cast<revoziz::flashing::OverallProgress&>(progress).open(2);
    {
      // Opening a step sends the first half of its share, 25 here; the event given to it is the
      // one its cells are reported for.
      auto area = steps->open("Writing firmware", &firmware);
      {
        // The calls add to the step's count out of 4: 1 gives cell 25, and 3 more bring it to 4,
        // which gives cell 100. The address appears in the logged text as eight hex digits.
        auto erase = area->open(StepType::ERASE, 4, 0x1000);
        (*erase)(1);
        (*erase)(3);
      }
      // The bootloader step logs its line but adds no cell to the expected list.
      auto boot = area->open(StepType::BL, 10);
      (*boot)(10);
      // 2 of 3 gives cell 66, rounded down; the address passed with the count does not appear in
      // the log.
      auto body = area->open(StepType::BODY, 3);
      (*body)(2, 0x2000);
    }
    // The check after writing has no event: only the main bar moves.
    auto check = steps->open("Checking", nullptr);
    // Closing the first step sent macro 50; opening this one sends 75, and its end at the close of
    // the block sends 100.
    auto profile = check->open(StepType::CHECK, 5);
    (*profile)(5);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"macro 0", "macro 25", "cell 0 2 25", "cell 0 2 100", "cell 0 4 66",
                                            "macro 50", "macro 75", "macro 100"}));
  // Each step opened logs one INFO line, in the order the steps were opened.
  EXPECT_EQ(log.messages(INFO), (std::vector<std::string>{"Erasing previous data at 0x00001000.", "Writing bootloader.",
                                                          "Writing body.", "Checking new profile."}));

  // A step left by an error does not count its end; a root of no steps moves nothing.
  seen.clear();
  {
    // enter opens a root of one step, so opening the step sends 50 and only its normal end would
    // send 100.
    auto steps = progress.enter(1);
    try {
      auto area = steps->open("Writing firmware", &firmware);
      // The step's scope is left by an exception, so its end is not counted and the bar stays at
      // 50.
      throw std::runtime_error("cut");
    } catch (const std::runtime_error&) {
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"macro 0", "macro 50"}));
  seen.clear();
  {
    // A root of zero steps sends nothing at all, not even macro 0, and a step opened under it
    // sends nothing either.
    auto steps = progress.enter(0);
    auto area = steps->open("Checking", nullptr);
  }
  EXPECT_TRUE(seen.empty());
}

}  // namespace
}  // namespace belvik::workers
