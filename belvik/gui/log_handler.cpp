/*
 * Moves log lines from whatever thread logs into the GUI thread in batches. Sink is registered
 * with the loggers through a shared_ptr. It queues lines under a mutex and posts one wake per
 * batch. wake starts the single-shot timer, and after BATCH_MS flush takes the queue and emits
 * runs of same-coloured lines. The destructor detaches from every logger and then clears the
 * sink's owner, so any later record is still queued but wakes nobody.
 */
#include "belvik/gui/log_handler.hpp"

#include <algorithm>
#include <deque>
#include <mutex>

#include <QDateTime>
#include <QMetaObject>

#include "belvik/gui/constants.hpp"
#include "revoziz/ui/logging/verbosity.hpp"

namespace belvik::gui {

namespace lg = revoziz::util::logging;

// The logger's side: queues each line with its level; the first line of a batch asks the GUI
// object, while there is one, to start its batch timer.
class QtLogHandler::Sink final : public lg::Handler {
 public:
  // The level is kept so that flush can choose the colour and the alerts later.
  struct Line {
    int level;
    QString text;
  };

  explicit Sink(QtLogHandler* owner) : owner_(owner) {}

  void forget_owner() {
    std::lock_guard lock(mutex_);
    owner_ = nullptr;
  }

  // The waiting lines and how many were dropped since the last call.
  std::pair<std::vector<Line>, std::size_t> take() {
    std::lock_guard lock(mutex_);
    // The queue is moved out whole, and scheduled_ is reset, so the next emit posts a new wake.
    std::vector<Line> lines(std::make_move_iterator(queue_.begin()),
                            std::make_move_iterator(queue_.end()));
    queue_.clear();
    const std::size_t dropped = dropped_;
    dropped_ = 0;
    scheduled_ = false;
    return {std::move(lines), dropped};
  }

 protected:
  void emit(const lg::LogRecord& record, const std::string& line) override {
    // The timestamp is taken in the logging thread before the lock, so formatting never holds the
    // mutex.
    QString text = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
                   QLatin1Char(' ') + QString::fromStdString(line);
    std::lock_guard lock(mutex_);
    queue_.push_back({record.level, std::move(text)});
    // Past MAX_BACKLOG, each new line pushes out the oldest: the 10001st line drops the first one,
    // and flush reports the count.
    if (queue_.size() > MAX_BACKLOG) {
      queue_.pop_front();
      ++dropped_;
    }
    // scheduled_ allows one wake per batch until take clears it. With no owner, lines still queue
    // but no wake is posted.
    if (!scheduled_ && owner_) {
      scheduled_ = true;
      // Posted under the lock: the owner forgets this sink under the same lock before it
      // goes, and Qt discards events posted to an object that is destroyed.
      QtLogHandler* owner = owner_;
      QMetaObject::invokeMethod(owner, [owner] { owner->wake(); }, Qt::QueuedConnection);
    }
  }

 private:
  std::mutex mutex_;
  QtLogHandler* owner_;
  std::deque<Line> queue_;
  std::size_t dropped_ = 0;
  bool scheduled_ = false;
};

QtLogHandler::QtLogHandler(const std::vector<std::optional<std::string>>& verbose_entries,
                           QObject* parent)
    : QObject(parent), sink_(std::make_shared<Sink>(this)) {
  revoziz::ui::logging::configure_verbosity(nullptr, sink_, verbose_entries, lg::INFO,
                                            "{message}", " ");
  // Because the timer is single-shot and wake starts it only while it is idle, the first line of a
  // batch waits at most BATCH_MS.
  timer_.setSingleShot(true);
  timer_.setInterval(BATCH_MS);
  connect(&timer_, &QTimer::timeout, this, &QtLogHandler::flush);
}

QtLogHandler::~QtLogHandler() {
  detach();
  sink_->forget_owner();
}

void QtLogHandler::attach(lg::Logger& logger) {
  logger.add_handler(sink_);
  // attached_ holds each logger once, so detach removes the sink from every logger it was added
  // to.
  if (std::find(attached_.begin(), attached_.end(), &logger) == attached_.end())
    attached_.push_back(&logger);
}

void QtLogHandler::detach() {
  for (lg::Logger* logger : attached_) logger->remove_handler(sink_);
  attached_.clear();
}

std::shared_ptr<lg::Handler> QtLogHandler::handler() const { return sink_; }

QColor QtLogHandler::colour_for_level(int level) {
  switch (level) {
    case lg::WARNING:
      return COLOR.LOGGING_WARNING;
    case lg::ERROR:
    case lg::CRITICAL:
      return COLOR.LOGGING_ERROR;
    default:
      return COLOR.LOGGING_DEFAULT;
  }
}

void QtLogHandler::wake() {
  if (!timer_.isActive()) timer_.start();
}

void QtLogHandler::flush() {
  auto [lines, dropped] = sink_->take();
  // The notice about dropped lines is emitted before the lines that survived.
  if (dropped > 0)
    Q_EMIT log_(QStringLiteral("%1 log line(s) dropped.").arg(dropped), COLOR.LOGGING_WARNING);
  std::size_t i = 0;
  while (i < lines.size()) {
    const QColor colour = colour_for_level(lines[i].level);
    QString run = lines[i].text;
    std::size_t j = i + 1;
    // Adjacent lines of equal colour are joined. The levels INFO, INFO, WARNING, INFO give three
    // emits: the two INFO lines joined by a line break, then the warning, then the last line.
    while (j < lines.size() && colour_for_level(lines[j].level) == colour) {
      run += QLatin1Char('\n');
      run += lines[j].text;
      ++j;
    }
    Q_EMIT log_(run, colour);
    for (std::size_t k = i; k < j; ++k)
      if (lines[k].level >= lg::WARNING) Q_EMIT signal_alert(lines[k].level);
    i = j;
  }
}

}  // namespace belvik::gui
