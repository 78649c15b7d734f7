#include "belvik/gui/widgets/eula_dialog.hpp"

#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QStringDecoder>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "belvik/gui/widget_tools.hpp"
#include "revoziz/app/assets.hpp"

namespace belvik::gui::widgets {

namespace {

// The file's text, or none when it cannot be read, is not UTF-8 or is empty: an agreement
// that cannot be shown must not be accepted as if it had been.
std::optional<QString> read_agreement(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError || bytes.trimmed().isEmpty()) return std::nullopt;
  QStringDecoder decode(QStringDecoder::Utf8);
  QString text = decode(bytes);
  if (decode.hasError()) return std::nullopt;
  return text;
}


}  // namespace

EulaDialog::EulaDialog(QWidget* parent, Qt::WindowFlags flags,
                       std::optional<std::filesystem::path> eula_path)
    : QDialog(parent, flags) {
  const std::filesystem::path path = eula_path ? *eula_path : revoziz::app::get_eula_html();
  const QString qpath = QString::fromStdString(path.string());

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(6, 6, 6, 6);
  auto* viewer = new QWidget(this);
  auto* viewer_layout = new QVBoxLayout(viewer);
  viewer_layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(viewer, 1);

  std::error_code error;
  if (!std::filesystem::exists(path, error)) {
    content_ = Content::NOT_FOUND;
    viewer_layout->addWidget(plain_label(QStringLiteral("EULA HTML not found: ") + qpath, viewer));
  } else if (auto text = read_agreement(qpath)) {
    content_ = Content::AGREEMENT;
    auto* browser = new QTextBrowser(viewer);
    browser->setOpenLinks(false);
    // Relative references (images, style sheets) resolve beside the file.
    browser->setSearchPaths({QString::fromStdString(path.parent_path().string())});
    browser->setHtml(*text);
    viewer_layout->addWidget(browser);
  } else {
    content_ = Content::FAILED;
    viewer_layout->addWidget(plain_label(QStringLiteral("Failed to load EULA HTML."), viewer));
  }

  auto* row = new QHBoxLayout();
  row->addStretch();
  decline_ = new QPushButton(QStringLiteral("Decline"), this);
  row->addWidget(decline_);
  connect(decline_, &QPushButton::clicked, this, [this] { Q_EMIT accepted_(false); });
  if (content_ != Content::FAILED) {
    accept_ = new QPushButton(QStringLiteral("Accept"), this);
    row->addWidget(accept_);
    connect(accept_, &QPushButton::clicked, this, [this] { Q_EMIT accepted_(true); });
  }
  layout->addLayout(row);
}

}  // namespace belvik::gui::widgets
