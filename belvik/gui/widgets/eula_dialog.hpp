// The EULA dialog: the agreement with Decline and Accept. It decides nothing itself; the
// caller's gate reads accepted_.
#pragma once

#include <filesystem>
#include <optional>

#include <QDialog>
#include <QPushButton>

namespace belvik::gui::widgets {

class EulaDialog : public QDialog {
  Q_OBJECT

 public:
  // What the viewer area shows.
  enum class Content { AGREEMENT, NOT_FOUND, FAILED };

  // Loads `eula_path` (by default the shipped resource/eula.html).
  explicit EulaDialog(QWidget* parent = nullptr, Qt::WindowFlags flags = {},
                      std::optional<std::filesystem::path> eula_path = std::nullopt);

  Content content() const { return content_; }
  QPushButton* accept_button() const { return accept_; }
  QPushButton* decline_button() const { return decline_; }

 Q_SIGNALS:
  void accepted_(bool accepted);

 private:
  Content content_ = Content::FAILED;
  QPushButton* accept_ = nullptr;
  QPushButton* decline_ = nullptr;
};

}  // namespace belvik::gui::widgets
