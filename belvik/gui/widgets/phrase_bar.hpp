// A progress bar that carries a status phrase on one line, readable on both of its parts.
//
// The phrase is shown whole when it fits and with its middle elided otherwise, the whole phrase
// then in the tooltip: a style that wraps a long text would cut both lines. Its text is drawn in
// one colour on the filled and on the unfilled part, and the filled part is tinted so that the
// colour stands out from both. Beside a failing phrase the bar stays empty: a filled part there
// reads as work still going on, and a full one as work that came through.
#pragma once

#include <QColor>
#include <QPalette>
#include <QProgressBar>
#include <QString>

namespace belvik::gui::widgets {

class PhraseBar : public QProgressBar {
  Q_OBJECT

 public:
  explicit PhraseBar(QWidget* parent = nullptr);

  // The phrase becomes the bar's format; the tooltip holds it when it is elided.
  void set_phrase(const QString& phrase);
  // The text colour on both parts, in every colour group (the bar shows phrases while its
  // window is disabled too); the filled part becomes the standard highlight mixed towards the
  // background as far as the colour needs. An invalid colour gives the standard text colour.
  void set_text_colour(const QColor& colour = QColor());
  // The width at which the phrase shows whole.
  int width_for(const QString& phrase) const;

  // The work's progress, shown as the bar's value unless the phrase is failing.
  void set_progress(int percent);
  int progress() const { return progress_; }
  // A failing phrase empties the bar whatever its fill, and the progress that comes while it
  // stands is kept unseen; the next phrase that is not failing shows the progress again.
  void set_failing(bool failing);
  bool failing() const { return failing_; }

  // What is drawn: the phrase, elided in the middle when it does not fit.
  QString text() const override;
  // Whether the phrase shows whole.
  bool phrase_fits() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  int margin() const;
  int room() const;
  void update_tool_tip();

  QPalette standard_;
  int progress_ = 0;
  bool failing_ = false;
};

}  // namespace belvik::gui::widgets
