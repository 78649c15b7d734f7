// The log pane's handler: formats, colours, delivery across threads, batching and detaching.
#include "belvik/gui/log_handler.hpp"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QRegularExpression>
#include <QThread>

#include "belvik/gui/constants.hpp"
#include "qt_environment.hpp"
#include "revoziz/exceptions.hpp"
#include "revoziz/util/logging/logger.hpp"

namespace belvik::gui {
namespace {

namespace lg = revoziz::util::logging;

struct Emitted {
  QString text;
  QColor colour;
  Qt::HANDLE thread;
};

// A handler on a logger of its own, its emissions recorded.
class LogHandlerTest : public ::testing::Test {
 protected:
  // Only the default empty entry list is used by TEST_F. The logger is opened to LEVEL_BYTE, so
  // any record that goes missing was dropped by the handler and not by the logger.
  explicit LogHandlerTest(std::vector<std::optional<std::string>> entries = {})
      : handler_(std::make_unique<QtLogHandler>(entries)), logger_(lg::get_logger("belvik.logtest")) {
    logger_.set_level(lg::LEVEL_BYTE);
    // With the handler as the context object, the lambda runs in the handler's thread, which is
    // the GUI thread. An emission from another thread is therefore queued, and the connection ends
    // when the handler is destroyed.
    QObject::connect(handler_.get(), &QtLogHandler::log_, handler_.get(),
                     [this](const QString& text, const QColor& colour) {
                       emitted_.push_back({text, colour, QThread::currentThreadId()});
                     });
    QObject::connect(handler_.get(), &QtLogHandler::signal_alert, handler_.get(),
                     [this](int level) { alerts_.push_back(level); });
    // The handler is attached only after both connections exist, so no delivery can happen before
    // they are in place.
    handler_->attach(logger_);
  }
  // The handler is destroyed before the level is cleared. Clearing the level to nullopt keeps
  // LEVEL_BYTE from staying on the logger of that name for later tests.
  ~LogHandlerTest() override {
    handler_.reset();
    logger_.set_level(std::nullopt);
  }

  // Lines of all emissions so far, the time stamp removed.
  std::vector<QString> lines() const {
    std::vector<QString> out;
    // Compiled once. Each line of each emission must begin with a time stamp, and a failure prints
    // the line that lacked one.
    static const QRegularExpression stamp("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d ");
    for (const auto& e : emitted_)
      for (const QString& line : e.text.split('\n')) {
        EXPECT_TRUE(stamp.match(line).hasMatch()) << line.toStdString();
        // `line` is const and remove() edits in place, so a copy is stripped.
        out.push_back(QString(line).remove(stamp));
      }
    return out;
  }

  std::unique_ptr<QtLogHandler> handler_;
  lg::Logger& logger_;
  std::vector<Emitted> emitted_;
  std::vector<int> alerts_;
};

TEST_F(LogHandlerTest, ColoursByExactLevel) {
  struct Case {
    int level;
    QColor colour;
  };
  const std::vector<Case> cases{
      {lg::LEVEL_BYTE, QColor(0, 0, 0)},     {lg::DEBUG, QColor(0, 0, 0)},
      {lg::INFO, QColor(0, 0, 0)},           {lg::WARNING, QColor(170, 170, 0)},
      {lg::ERROR, QColor(255, 0, 0)},        {lg::CRITICAL, QColor(255, 0, 0)},
      {lg::WARNING + 1, QColor(0, 0, 0)},
  };
  for (const auto& c : cases) EXPECT_EQ(QtLogHandler::colour_for_level(c.level), c.colour) << c.level;

  logger_.info("first");
  logger_.warning("second");
  logger_.critical("third");
  handler_->flush();
  // Three emissions appear because info, warning and critical each have a different colour, and
  // only lines of one colour share a batch.
  ASSERT_EQ(emitted_.size(), 3u);
  EXPECT_EQ(emitted_[1].colour, QColor(170, 170, 0));
  EXPECT_EQ(emitted_[2].colour, QColor(255, 0, 0));
  EXPECT_EQ(lines(), (std::vector<QString>{"first", "second", "third"}));
  // Only records of WARNING and above raise an alert, and each alert carries the record's level.
  EXPECT_EQ(alerts_, (std::vector<int>{lg::WARNING, lg::CRITICAL}));
}

TEST_F(LogHandlerTest, LevelIsInfoWithoutEntries) {
  // With no entries the handler stops at INFO, so the debug line is dropped even though the logger
  // lets it through.
  EXPECT_EQ(handler_->handler()->level(), lg::INFO);
  logger_.debug("hidden");
  logger_.info("shown");
  handler_->flush();
  EXPECT_EQ(lines(), std::vector<QString>{"shown"});
}

TEST_F(LogHandlerTest, LinesFromAWorkerThreadArriveInTheGuiThreadInOneBatch) {
  std::thread worker([this] {
    for (int i = 0; i < 100; ++i) logger_.info("line {}", i);
  });
  // Joining first means all 100 records are pending before the GUI event loop runs.
  worker.join();
  ASSERT_TRUE(testing::process_events_until([&] { return !emitted_.empty(); }));
  // One colour, one batch: a single emission holds every line, in order.
  ASSERT_EQ(emitted_.size(), 1u);
  // The slot ran in the test's own thread, not in the worker.
  EXPECT_EQ(emitted_[0].thread, QThread::currentThreadId());
  const auto all = lines();
  ASSERT_EQ(all.size(), 100u);
  EXPECT_EQ(all.front(), "line 0");
  EXPECT_EQ(all.back(), "line 99");
}

TEST_F(LogHandlerTest, BacklogIsCappedAndTheDropCounted) {
  // Example: MAX_BACKLOG + 5 records pile up unflushed. "b 0" to "b 4" are dropped, and "b 5" to
  // "b MAX_BACKLOG+4" are kept, which is exactly MAX_BACKLOG lines.
  for (std::size_t i = 0; i < QtLogHandler::MAX_BACKLOG + 5; ++i) logger_.info("b {}", i);
  handler_->flush();
  ASSERT_EQ(emitted_.size(), 2u);
  // The drop notice is an emission of its own, placed before the kept lines, with no time stamp
  // and in the warning colour.
  EXPECT_EQ(emitted_[0].text, "5 log line(s) dropped.");
  EXPECT_EQ(emitted_[0].colour, COLOR.LOGGING_WARNING);
  const QStringList kept = emitted_[1].text.split('\n');
  EXPECT_EQ(kept.size(), static_cast<qsizetype>(QtLogHandler::MAX_BACKLOG));
  EXPECT_TRUE(kept.front().endsWith(" b 5"));
}

TEST_F(LogHandlerTest, LoggingAfterDetachOrDestructionReachesNothing) {
  // This record is still pending at detach(), and it is never delivered.
  logger_.info("queued, never delivered");
  handler_->detach();
  logger_.info("after detach");
  handler_.reset();
  // A thread that logs after the handler is gone touches nothing of it.
  std::thread worker([this] { logger_.error("after destruction"); });
  worker.join();
  // Any queued delivery would run here; none arrives.
  QApplication::processEvents();
  EXPECT_TRUE(emitted_.empty());
}

TEST(LogHandlerEntries, LevelNameFieldAndLowestLevel) {
  auto& logger = lg::get_logger("belvik.logtest.wlevel");
  // The nullopt entry is allowed. With these entries the handler's level becomes LEVEL_BYTE, and
  // each line carries the level name between the stamp and the message.
  QtLogHandler handler({std::string(":wlevel"), std::nullopt, std::string("logtest.wlevel:B")});
  EXPECT_EQ(handler.handler()->level(), lg::LEVEL_BYTE);
  std::vector<QString> texts;
  QObject::connect(&handler, &QtLogHandler::log_, &handler,
                   [&](const QString& text, const QColor&) { texts.push_back(text); });
  handler.attach(logger);
  logger.warning("Port busy");
  handler.flush();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d WARNING Port busy$")
                  .match(texts[0])
                  .hasMatch())
      << texts[0].toStdString();
  // This logger is not the fixture's, so it is detached and its level is cleared by hand.
  handler.detach();
  logger.set_level(std::nullopt);
}

TEST(LogHandlerEntries, InvalidEntriesRaiseErrorReported) {
  // An entry the handler cannot read makes the constructor throw.
  EXPECT_THROW(QtLogHandler({std::string(":nonsense")}), revoziz::ErrorReported);
}

}  // namespace
}  // namespace belvik::gui
