// Feeds the log pane from the library's loggers. The logging side runs in whichever thread
// logs and only queues the line; the GUI side emits the queued lines in batches, so a byte
// trace cannot flood the GUI thread with one event per record.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QColor>
#include <QObject>
#include <QString>
#include <QTimer>

#include "revoziz/util/logging/logger.hpp"

namespace belvik::gui {

class QtLogHandler : public QObject {
  Q_OBJECT

 public:
  // Lines wait at most this long before they are emitted.
  static constexpr int BATCH_MS = 50;
  // Lines kept while the GUI thread is behind; older ones are dropped and counted.
  static constexpr std::size_t MAX_BACKLOG = 10000;

  // Configured by the verbosity options as the log pane wants them: level the lowest of INFO
  // and the options' levels, the requested fields each followed by a blank, then the message.
  // Invalid options raise ErrorReported.
  explicit QtLogHandler(const std::vector<std::optional<std::string>>& verbose_entries = {},
                        QObject* parent = nullptr);
  // Detaches from every logger first.
  ~QtLogHandler() override;

  // Adds the handler to the logger, to be removed again by detach().
  void attach(revoziz::util::logging::Logger& logger);
  // Removes the handler from every logger it was attached to; afterwards nothing it queued
  // reaches this object any more. Call it at shut-down, before the loggers outlive the GUI.
  void detach();

  std::shared_ptr<revoziz::util::logging::Handler> handler() const;

  // Colour by exact level: WARNING yellow, ERROR and CRITICAL red, every other black.
  static QColor colour_for_level(int level);

 public Q_SLOTS:
  // Emits the waiting lines now, runs of one colour as one text with line breaks.
  void flush();

 Q_SIGNALS:
  void log_(const QString& line, const QColor& colour);
  // The level of every record at WARNING or above.
  void signal_alert(int level);

 private:
  class Sink;
  void wake();

  std::shared_ptr<Sink> sink_;
  std::vector<revoziz::util::logging::Logger*> attached_;
  QTimer timer_;
};

}  // namespace belvik::gui
