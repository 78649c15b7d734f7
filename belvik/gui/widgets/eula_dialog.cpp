#include "belvik/gui/widgets/eula_dialog.hpp"

#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QStringDecoder>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "belvik/gui/widget_tools.hpp"
#include "revoziz/app/assets.hpp"
#include "revoziz/util/file_io.hpp"

namespace belvik::gui::widgets {

namespace {

// An agreement larger than this is no agreement.
constexpr std::uint64_t EULA_CAP = 16 * 1024 * 1024;

// The file's text, or none when it cannot be read, its encoding is unknown or broken, or it is
// empty: an agreement that cannot be shown must not be accepted as if it had been. The encoding
// is found as for any HTML (byte-order mark, then a charset in a meta tag, else UTF-8); the path
// is opened as it is, whatever the encoding of its folders' names.
std::optional<QString> read_agreement(const std::filesystem::path& path) {
  revoziz::Bytes bytes;
  try {
    bytes = revoziz::util::read_file(path, EULA_CAP);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  const QByteArray data(reinterpret_cast<const char*>(bytes.data()),
                        static_cast<qsizetype>(bytes.size()));
  QStringDecoder decode = QStringDecoder::decoderForHtml(data);
  if (!decode.isValid()) return std::nullopt;
  QString text = decode(data);
  if (decode.hasError() || text.trimmed().isEmpty()) return std::nullopt;
  return text;
}

}  // namespace

EulaDialog::EulaDialog(QWidget* parent, Qt::WindowFlags flags,
                       std::optional<std::filesystem::path> eula_path)
    : QDialog(parent, flags) {
  const std::filesystem::path path = eula_path ? *eula_path : revoziz::app::get_eula_html();
  const QString qpath = QFile::decodeName(path.c_str());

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
  } else if (auto text = read_agreement(path)) {
    content_ = Content::AGREEMENT;
    auto* browser = new QTextBrowser(viewer);
    browser->setOpenLinks(false);
    // Relative references (images, style sheets) resolve beside the file.
    browser->setSearchPaths({QFile::decodeName(path.parent_path().c_str())});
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
