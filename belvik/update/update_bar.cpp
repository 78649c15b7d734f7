/*
 * Builds the orange update bar, a label and a button whose click is re-emitted as on_update_, and
 * the dialog that holds a single progress bar for a download.
 */
#include "belvik/update/update_bar.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace belvik::update {

UpdateBarWidget::UpdateBarWidget(QWidget* parent)
    : QFrame(parent), button_(new QPushButton(this)) {
  setObjectName(QStringLiteral("update_bar"));
  setStyleSheet(QStringLiteral("background-color:orange"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(new QLabel(QStringLiteral("Update is available: "), this));
  button_->setObjectName(QStringLiteral("update_button"));
  row->addWidget(button_);
  row->addStretch();
  // Fills the button text from the default version, so the bar reads "Update to version 1.0.0"
  // until a found version replaces it.
  set_version(version_);
  connect(button_, &QPushButton::clicked, this, [this] { Q_EMIT on_update_(); });
}

void UpdateBarWidget::set_version(const QString& version) {
  version_ = version;
  button_->setText(QStringLiteral("Update to version ") + version_);
}

ProgressDialog::ProgressDialog(QWidget* parent) : QDialog(parent), bar_(new QProgressBar(this)) {
  setObjectName(QStringLiteral("update_progress"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  auto* column = new QVBoxLayout(this);
  column->addWidget(bar_);
}

}  // namespace belvik::update
