// The orange bar that offers a newer build, and the dialog that shows a download's progress.
#pragma once

#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QString>

namespace belvik::update {

class UpdateBarWidget : public QFrame {
  Q_OBJECT

 public:
  explicit UpdateBarWidget(QWidget* parent = nullptr);

  const QString& version() const noexcept { return version_; }
  // The button follows every change: "Update to version " and the version.
  void set_version(const QString& version);
  QPushButton* button() const noexcept { return button_; }

 Q_SIGNALS:
  void on_update_();

 private:
  QString version_ = QStringLiteral("1.0.0");
  QPushButton* button_;
};

class ProgressDialog : public QDialog {
  Q_OBJECT

 public:
  explicit ProgressDialog(QWidget* parent = nullptr);
  QProgressBar* bar() const noexcept { return bar_; }

 private:
  QProgressBar* bar_;
};

}  // namespace belvik::update
