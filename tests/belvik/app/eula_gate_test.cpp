// The EULA gate: shown until accepted once, Decline asks before quitting, No keeps the dialog.
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTimer>

#include "belvik/app/eula_gate.hpp"
#include "belvik/gui/widgets/eula_dialog.hpp"
#include "qt_environment.hpp"

namespace belvik::app {
namespace {

namespace fs = std::filesystem;
using gui::widgets::EulaDialog;

QSettings store() { return QSettings(QSettings::NativeFormat, QSettings::UserScope, "korvant"); }

// Presses a button once the current timer call has returned: a click that opens a nested
// modal loop must not run inside the timer, which does not fire again while it runs.
void press(QAbstractButton* button) {
  QTimer::singleShot(0, button, [button] { button->click(); });
}

// Answers each modal window that comes up, in turn, until the list is done.
class Clicker {
 public:
  using Step = std::function<bool(QWidget* modal)>;  // true when the step acted
  explicit Clicker(std::vector<Step> steps) : steps_(std::move(steps)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      QWidget* modal = QApplication::activeModalWidget();
      if (modal == nullptr || next_ >= steps_.size() || modal == last_) return;
      if (steps_[next_](modal)) {
        last_ = modal;
        ++next_;
      }
    });
    timer_.start(20);
  }
  std::size_t done() const { return next_; }

 private:
  std::vector<Step> steps_;
  std::size_t next_ = 0;
  QWidget* last_ = nullptr;
  QTimer timer_;
};

Clicker::Step in_eula(const char* button, std::vector<std::string>* seen = nullptr) {
  return [button, seen](QWidget* modal) {
    auto* dialog = qobject_cast<EulaDialog*>(modal);
    if (dialog == nullptr) return false;
    if (seen) {
      seen->push_back(std::to_string(dialog->width()) + "x" + std::to_string(dialog->height()));
      seen->push_back(dialog->windowFlags() & Qt::WindowStaysOnTopHint ? "on top" : "not on top");
      seen->push_back(std::to_string(dialog->minimumWidth()) + "x" + std::to_string(dialog->minimumHeight()));
    }
    press(std::string(button) == "Accept" ? dialog->accept_button() : dialog->decline_button());
    return true;
  };
}

Clicker::Step in_question(QMessageBox::StandardButton answer, std::vector<std::string>* seen = nullptr) {
  return [answer, seen](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    if (box == nullptr) return false;
    if (seen) {
      seen->push_back(box->windowTitle().toStdString());
      seen->push_back(box->text().toStdString());
    }
    press(box->button(answer));
    return true;
  };
}

bool accepted_in_store() { return store().value("belvik/eula_accepted", false).toBool(); }

class EulaGateTest : public ::testing::Test {
 protected:
  void SetUp() override { store().remove("belvik/eula_accepted"); }
  fs::path eula() {
    const fs::path path = belvik::testing::test_home() / "eula.html";
    std::ofstream(path) << "<p>The agreement.</p>";
    return path;
  }
  QWidget parent;
};

TEST_F(EulaGateTest, AcceptIsStoredAndNotAskedAgain) {
  std::vector<std::string> seen;
  Clicker clicker({in_eula("Accept", &seen)});
  EXPECT_EQ(run_eula_gate(&parent, eula()), EulaVerdict::ACCEPTED);
  EXPECT_EQ(clicker.done(), 1u);
  EXPECT_EQ(seen, (std::vector<std::string>{"900x700", "on top", "700x500"}));
  EXPECT_TRUE(accepted_in_store());

  // Accepted once: no dialog at all.
  Clicker none({in_eula("Decline")});
  EXPECT_EQ(run_eula_gate(&parent, eula()), EulaVerdict::ACCEPTED);
  EXPECT_EQ(none.done(), 0u);
}

TEST_F(EulaGateTest, DeclineAsksAndNoKeepsTheDialogOpen) {
  std::vector<std::string> seen;
  Clicker clicker({in_eula("Decline"), in_question(QMessageBox::No, &seen), in_eula("Accept")});
  EXPECT_EQ(run_eula_gate(&parent, eula()), EulaVerdict::ACCEPTED);
  EXPECT_EQ(clicker.done(), 3u);
  EXPECT_EQ(seen, (std::vector<std::string>{"EULA declined",
                                            "You must accept the EULA to use this application. Quit?"}));
  EXPECT_TRUE(accepted_in_store());
}

TEST_F(EulaGateTest, DeclineAndYesQuitsWithoutStoring) {
  Clicker clicker({in_eula("Decline"), in_question(QMessageBox::Yes)});
  EXPECT_EQ(run_eula_gate(&parent, eula()), EulaVerdict::QUIT);
  EXPECT_EQ(clicker.done(), 2u);
  EXPECT_FALSE(accepted_in_store());
}

TEST_F(EulaGateTest, ClosingTheDialogCountsAsDeclining) {
  Clicker clicker({[](QWidget* modal) {
                     auto* dialog = qobject_cast<EulaDialog*>(modal);
                     if (dialog) dialog->reject();
                     return dialog != nullptr;
                   },
                   in_question(QMessageBox::No), in_eula("Accept")});
  EXPECT_EQ(run_eula_gate(&parent, eula()), EulaVerdict::ACCEPTED);
  EXPECT_EQ(clicker.done(), 3u);
}

// A missing agreement still needs Accept: the dialog says what is missing.
TEST_F(EulaGateTest, MissingFileStillNeedsAccept) {
  bool not_found = false;
  Clicker clicker({[&](QWidget* modal) {
    auto* dialog = qobject_cast<EulaDialog*>(modal);
    if (dialog == nullptr) return false;
    not_found = dialog->content() == EulaDialog::Content::NOT_FOUND;
    press(dialog->accept_button());
    return true;
  }});
  EXPECT_EQ(run_eula_gate(&parent, belvik::testing::test_home() / "none" / "eula.html"), EulaVerdict::ACCEPTED);
  EXPECT_TRUE(not_found);
}

// A settings store that cannot be read skips the gate with an error in the log.
TEST_F(EulaGateTest, UnreadableStorePassesTheGate) {
  const fs::path file = store().fileName().toStdString();
  fs::remove(file);
  fs::create_directories(file);  // a folder where the file should be
  Clicker clicker({in_eula("Decline"), in_question(QMessageBox::Yes)});
  const EulaVerdict verdict = run_eula_gate(&parent, eula());
  fs::remove(file);
  EXPECT_EQ(verdict, EulaVerdict::ACCEPTED);
  EXPECT_EQ(clicker.done(), 0u);
}

}  // namespace
}  // namespace belvik::app
