// The program's title in the header: company, program and version, the version opening the
// change log when there is one.
#pragma once

#include <optional>

#include <QLabel>
#include <QString>
#include <QWidget>

namespace belvik::gui::widgets {

class TitleWidget : public QWidget {
  Q_OBJECT

 public:
  TitleWidget(const QString& program, const QString& version,
              const QString& company = QStringLiteral("Korvant"),
              std::optional<QString> changelog = std::nullopt, QWidget* parent = nullptr);

  QLabel* company_label() const { return company_; }
  QLabel* program_label() const { return program_; }
  // A label, or a push button when there is a change log.
  QWidget* version_widget() const { return version_; }

 private:
  QLabel* company_;
  QLabel* program_;
  QWidget* version_;
};

}  // namespace belvik::gui::widgets
