// The state machine over a real window: what each region assigns, the restore rule when a
// region is left, and the and-region's tests.
#include <functional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QSignalSpy>

#include "belvik/gui/constants.hpp"
#include "belvik/gui/widgets/action_button.hpp"
#include "belvik/window/machine.hpp"
#include "belvik/window/states.hpp"
#include "belvik/window/window.hpp"
#include "qt_environment.hpp"
#include "revoziz/util/logging/logger.hpp"

namespace belvik::window {
namespace {

using belvik::testing::process_events_until;
using belvik::testing::save_screenshot;

bool active(QAbstractState* state) {
  return process_events_until([state] { return state->active(); }, 30.0);
}

struct Machine {
  explicit Machine(bool include_advanced = false)
      : window(include_advanced, revoziz::app::Os::LINUX), machine(window) {
    window.show();
    machine.start();
    EXPECT_TRUE(process_events_until([this] { return machine.isRunning(); }));
  }
  void guest() {
    Q_EMIT machine.session->signal_guest();
    EXPECT_TRUE(active(machine.session->guest_logged_in()));
  }
  void nonguest() {
    Q_EMIT machine.session->signal_nonguest();
    EXPECT_TRUE(active(machine.session->nonguest_logged_in()));
  }
  void logout() {
    Q_EMIT machine.session->signal_logout();
    EXPECT_TRUE(active(machine.session->any_logged_out()));
  }
  // What any sign-out leaves: no file, no wizard options, Flash and the frame locked, the
  // login widget asking for an address.
  void expect_signed_out() {
    EXPECT_TRUE(active(machine.file_selected->false_state()));
    EXPECT_TRUE(window.filepath().isEmpty());
    EXPECT_TRUE(window.file_field->text().isEmpty());
    EXPECT_FALSE(window.action_flash->isEnabled());
    EXPECT_FALSE(window.action_clear->isEnabled());
    EXPECT_FALSE(window.frame->isEnabled());
    EXPECT_EQ(window.wizoptions->rowCount(), 0);
    EXPECT_TRUE(window.login_widget->email_field()->isVisible());
  }
  void set(BinaryState* region, bool on) {
    Q_EMIT(on ? region->signal_true() : region->signal_false());
    EXPECT_TRUE(active(on ? region->true_state() : region->false_state()));
  }
  Window window;
  WindowStateMachine machine;
};

TEST(StateMachineTest, CarriesTheNamesOfItsParts) {
  Machine m;
  EXPECT_EQ(m.machine.objectName(), "belvik_state_machine");
  EXPECT_EQ(m.machine.composite->objectName(), "belvik_composite_state");
  EXPECT_EQ(m.machine.session->objectName(), "user_session_state");
  EXPECT_EQ(m.machine.writing->name(), "writing");
  EXPECT_EQ(m.machine.flash_possible->objectName(), "flash_possible");
  EXPECT_EQ(m.machine.globalRestorePolicy(), QState::RestoreProperties);
  EXPECT_EQ(m.machine.composite->childMode(), QState::ParallelStates);
}

TEST(StateMachineTest, BeforeTheFirstSignInDeviceActionsAreDisabled) {
  Machine m;
  EXPECT_TRUE(m.machine.connected_to_device->initial()->active());
  EXPECT_FALSE(m.window.device_list->isEnabled());
  EXPECT_FALSE(m.window.action_analyze->isEnabled());
  EXPECT_FALSE(m.window.action_wizard->isEnabled());
  EXPECT_FALSE(m.window.action_flash->isEnabled());
  EXPECT_FALSE(m.window.button_flash->isEnabled());
}

TEST(StateMachineTest, SessionStatesAssignTheFrameBoxesAndPane) {
  struct Case {
    const char* name;
    bool include_advanced;
    int session;  // 0 guest, 1 non-guest, 2 signed out
    bool frame, advanced_visible, wizard_enabled, file_pane_visible;
  };
  const Case cases[] = {
      {"guest", true, 0, true, false, false, false},
      {"non-guest, advanced", true, 1, true, true, true, true},
      {"non-guest, plain", false, 1, true, false, false, false},
      {"signed out", true, 2, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m(c.include_advanced);
    m.set(m.machine.connected_to_device, true);
    m.window.box_reset->setChecked(false);
    m.window.box_overwrite->setChecked(true);
    if (c.session == 0) m.guest();
    if (c.session == 1) m.nonguest();
    if (c.session == 2) m.logout();
    EXPECT_EQ(m.window.frame->isEnabled(), c.frame);
    EXPECT_EQ(m.window.button_scan->isEnabled(), c.frame);
    EXPECT_EQ(m.window.file_field->isEnabled(), c.frame);
    EXPECT_TRUE(m.window.box_reset->isChecked());
    EXPECT_FALSE(m.window.box_overwrite->isChecked());
    if (m.window.button_advanced) {
      EXPECT_EQ(m.window.button_advanced->isVisible(), c.advanced_visible);
    }
    if (c.session == 1) {
      EXPECT_EQ(m.window.button_wizard->isEnabled(), c.wizard_enabled);
      EXPECT_EQ(m.window.button_open_cache->isEnabled(), c.wizard_enabled);
    }
    if (c.include_advanced && c.session != 1) {
      EXPECT_FALSE(m.window.file_pane->isVisible());
    }
    EXPECT_EQ(m.window.login_widget->logout_button()->isEnabled(), c.session != 2);
  }
}

// The restore rule: what `writing` took away comes back as it was before, and a property that
// another state set meanwhile is not overwritten by an older value.
TEST(StateMachineTest, WritingLocksTheFrameAndRestoresWhatWasThere) {
  Machine m;
  m.guest();
  m.set(m.machine.connected_to_device, true);
  ASSERT_TRUE(m.window.button_scan->isEnabled());
  ASSERT_TRUE(m.window.device_list->isEnabled());

  m.set(m.machine.writing, true);
  EXPECT_FALSE(m.window.button_scan->isEnabled());
  EXPECT_FALSE(m.window.button_browse->isEnabled());
  EXPECT_FALSE(m.window.device_list->isEnabled());
  EXPECT_FALSE(m.window.box_reset->isEnabled());
  EXPECT_FALSE(m.window.button_analyze->isEnabled());
  // The Log button and the header stay usable.
  EXPECT_TRUE(m.window.button_log->isEnabled());
  EXPECT_TRUE(m.window.login_widget->logout_button()->isEnabled());

  m.set(m.machine.writing, false);
  EXPECT_TRUE(m.window.button_scan->isEnabled());
  EXPECT_TRUE(m.window.button_browse->isEnabled());
  EXPECT_TRUE(m.window.device_list->isEnabled());
  EXPECT_TRUE(m.window.box_reset->isEnabled());

  // Signed out, the Scan button stays disabled through a lock and after it.
  m.logout();
  m.set(m.machine.writing, true);
  m.set(m.machine.writing, false);
  EXPECT_FALSE(m.window.button_scan->isEnabled());
}

// Every button that mirrors an action shows the action's state once a lock is over, whatever
// the frame was when the lock began: a lock taken while signed out (a sign-in through the
// browser, a failed one followed by a guest sign-in) and actions that change during a lock.
TEST(StateMachineTest, MirroringButtonsShowTheirActionsAfterEveryLock) {
  struct Case {
    const char* name;
    std::function<void(Machine&)> steps;
  };
  const Case cases[] = {
      {"signed out, locked, signed in",
       [](Machine& m) {
         m.logout();
         m.set(m.machine.writing, true);
         m.set(m.machine.writing, false);
         m.nonguest();
       }},
      {"signed out, locked, guest after a failed sign-in",
       [](Machine& m) {
         m.logout();
         m.set(m.machine.writing, true);
         m.set(m.machine.writing, false);
         m.set(m.machine.writing, true);
         m.set(m.machine.writing, false);
         m.guest();
       }},
      {"a scan's result arrives while locked",
       [](Machine& m) {
         m.guest();
         m.set(m.machine.writing, true);
         Q_EMIT m.window.do_scan_();
         EXPECT_TRUE(active(m.machine.connected_to_device->initial()));
         m.set(m.machine.connected_to_device, true);
         EXPECT_FALSE(m.window.button_analyze->isEnabled());  // still locked
         m.set(m.machine.writing, false);
       }},
      {"signed out while locked",
       [](Machine& m) {
         m.nonguest();
         m.set(m.machine.writing, true);
         m.logout();
         m.set(m.machine.writing, false);
         m.guest();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m(true);
    m.set(m.machine.connected_to_device, true);
    c.steps(m);
    m.window.set_filepath("/data/SW0650-50v04.kpk");
    EXPECT_TRUE(active(m.machine.flash_possible->true_state()));
    ASSERT_TRUE(m.window.frame->isEnabled());
    const std::pair<gui::widgets::ActionButton*, QAction*> mirrors[] = {
        {m.window.button_analyze, m.window.action_analyze}, {m.window.button_flash, m.window.action_flash},
        {m.window.button_clear, m.window.action_clear},     {m.window.button_scan, m.window.action_scan},
        {m.window.button_browse, m.window.action_browse},   {m.window.button_log, m.window.action_log},
    };
    for (const auto& [button, action] : mirrors) {
      SCOPED_TRACE(button->objectName().toStdString());
      EXPECT_TRUE(action->isEnabled());
      EXPECT_EQ(button->isEnabled(), action->isEnabled());
    }
    for (QWidget* control : std::initializer_list<QWidget*>{m.window.device_list, m.window.file_field,
                                                            m.window.box_reset, m.window.box_overwrite}) {
      EXPECT_TRUE(control->isEnabled()) << control->objectName().toStdString();
    }
    // And the next lock still holds them all.
    m.set(m.machine.writing, true);
    for (const auto& [button, action] : mirrors) {
      EXPECT_EQ(button->isEnabled(), button == m.window.button_log) << button->objectName().toStdString();
    }
  }
}

TEST(StateMachineTest, AndRegionTestsTwicePerOperandMove) {
  Machine m;
  QSignalSpy trues(m.machine.flash_possible, &BinaryState::signal_true);
  QSignalSpy falses(m.machine.flash_possible, &BinaryState::signal_false);
  QSignalSpy selects(&m.machine, &WindowStateMachine::auto_select_conn_);

  m.set(m.machine.connected_to_device, true);  // leaves initial, enters true: two tests
  EXPECT_EQ(trues.count(), 0);
  EXPECT_EQ(falses.count(), 2);
  EXPECT_FALSE(m.window.action_flash->isEnabled());

  m.guest();
  m.window.set_filepath("/data/SW0650-50v04.kpk");
  EXPECT_TRUE(active(m.machine.flash_possible->true_state()));
  EXPECT_EQ(trues.count(), 1);  // the exit test was still false
  EXPECT_EQ(falses.count(), 3);
  EXPECT_TRUE(m.window.action_flash->isEnabled());
  EXPECT_TRUE(m.window.button_flash->isEnabled());
  ASSERT_EQ(selects.count(), 1);
  EXPECT_EQ(selects.at(0).at(0).toString(), "/data/SW0650-50v04.kpk");

  // A second file keeps file_selected true: no test, no second selection.
  m.window.set_filepath("/data/SW0650-50v05.kpk");
  QApplication::processEvents();
  EXPECT_EQ(selects.count(), 1);
  EXPECT_EQ(trues.count(), 1);

  // Scanning puts the connected region back to initial at once: two tests, both false.
  Q_EMIT m.window.do_scan_();
  EXPECT_TRUE(active(m.machine.connected_to_device->initial()));
  EXPECT_TRUE(active(m.machine.flash_possible->false_state()));
  EXPECT_EQ(falses.count(), 5);
  EXPECT_FALSE(m.window.action_flash->isEnabled());
  EXPECT_FALSE(m.window.device_list->isEnabled());

  // The scan's result with a file chosen selects the connection again.
  m.set(m.machine.connected_to_device, true);
  EXPECT_TRUE(active(m.machine.flash_possible->true_state()));
  EXPECT_EQ(selects.count(), 2);
  EXPECT_EQ(selects.at(1).at(0).toString(), "/data/SW0650-50v05.kpk");
}

TEST(StateMachineTest, SigningOutClearsTheFileAndDisablesFlash) {
  Machine m(true);
  m.nonguest();
  m.set(m.machine.connected_to_device, true);
  m.window.set_filepath("/data/SW0650-50v04.kpk");
  EXPECT_TRUE(active(m.machine.flash_possible->true_state()));
  EXPECT_TRUE(m.window.action_clear->isEnabled());
  EXPECT_EQ(m.window.wizoptions->rowCount(), 1);  // the placeholder

  m.logout();
  m.expect_signed_out();
}

// A window with the wizard's options for two files (the first chosen) and a flash of that file
// under way: its request sent, the work lock taken, its rows, phrase and bar shown.
struct Flashing : Machine {
  Flashing() : Machine(true) {
    nonguest();
    set(machine.connected_to_device, true);
    window.action_advanced->setChecked(true);
    window.set_wizoptions({}, tiers());
    EXPECT_EQ(window.filepath(), CHOSEN);
    window.request_flash();
    set(machine.writing, true);
    window.clear_table_contents();
    window.show_analysis_file({{nullptr, "1 (main)", "SW0650-50v04", "SW0650-50v05", "Write new firmware"}});
    window.set_feedback(PHRASE, gui::STATUS::NORMAL);
    window.set_progress_macro(40);
  }
  static revoziz::flashing::tiers::Tiers tiers() {
    revoziz::flashing::tiers::Tiers tiers;
    for (const auto& [tier, path] : {std::pair{2, CHOSEN}, std::pair{3, OTHER}}) {
      auto plan = std::make_shared<revoziz::flashing::plan::FilePlan>();
      plan->path = path.toStdString();
      revoziz::flashing::bid::Report report;
      report.plan = plan;
      tiers[tier] = {report};
    }
    return tiers;
  }
  // The selector button of the file that is not chosen.
  QPushButton* other_selector() {
    window.option_tree->expandAll();
    QApplication::processEvents();
    // Tier 3, its option, the selector after "Expected effects".
    const QStandardItem* selector = window.wizoptions->item(1)->child(0)->child(1);
    QWidget* editor = window.option_tree->indexWidget(selector->index());
    return editor ? editor->findChild<QPushButton*>("select_this_file") : nullptr;
  }
  // Whether the window still shows the flash: its file, rows, phrase and bar.
  void expect_the_flash_shown(const char* phrase = PHRASE, int bar = 40) {
    EXPECT_EQ(window.filepath(), CHOSEN);
    EXPECT_EQ(window.file_field->text(), "SW0650-50v04.kpk");
    EXPECT_EQ(window.table->rowCount(), 2);
    ASSERT_NE(window.table->item(0, 3), nullptr);
    EXPECT_EQ(window.table->item(0, 3)->text(), "Write new firmware");
    EXPECT_EQ(window.progress_bar->format(), phrase);
    EXPECT_EQ(window.progress_bar->value(), bar);
  }
  static inline const QString CHOSEN = "/cache/recent/SW0650-50v04.kpk";
  static inline const QString OTHER = "/cache/recent/SW0650-50v09.kpk";
  static constexpr const char* PHRASE = "Writing firmware to MCU 1";
};

// The table, the phrase and the bar are the flash's until it ends: the wizard's selector
// buttons are locked with the frame (those made during the flash too), and a choice that comes
// anyway (a click on its way, a program's) chooses nothing and clears nothing.
TEST(StateMachineTest, NothingChangesTheChosenFileWhileAFlashRuns) {
  Flashing f;
  QPushButton* selector = f.other_selector();
  ASSERT_NE(selector, nullptr);
  EXPECT_FALSE(selector->isEnabled());
  Q_EMIT selector->clicked();
  f.expect_the_flash_shown();
  EXPECT_FALSE(f.window.set_filepath("/data/SW0650-51v05.kpk"));
  EXPECT_FALSE(f.window.set_filepath("/data/image.bin"));
  f.expect_the_flash_shown();
  // The wizard's options arriving during the flash: their buttons are locked, nothing is chosen.
  f.window.set_wizoptions({}, Flashing::tiers());
  selector = f.other_selector();
  ASSERT_NE(selector, nullptr);
  EXPECT_FALSE(selector->isEnabled());
  f.expect_the_flash_shown();
  // A scan or another device asked for before the lock took the controls.
  f.window.clear_results();
  f.expect_the_flash_shown();

  // The flash's result stays once it has ended; then the buttons choose again.
  f.window.set_feedback("Flashing complete", gui::STATUS::NORMAL);
  f.window.set_progress_macro(100);
  f.window.flash_request_ended();
  f.set(f.machine.writing, false);
  f.expect_the_flash_shown("Flashing complete", 100);
  EXPECT_TRUE(selector->isEnabled());
  selector->click();
  EXPECT_EQ(f.window.filepath(), Flashing::OTHER);
  EXPECT_EQ(f.window.table->rowCount(), 1);
}

// The session's sign-out arriving while the flash still runs: the file is cleared once the
// flash has ended, and its result stays. (The program's own order, the sign-out after the
// flash's end, follows below.)
TEST(StateMachineTest, SigningOutDuringAFlashClearsTheFileWhenItEnds) {
  Flashing f;
  f.logout();
  f.expect_the_flash_shown();
  EXPECT_TRUE(f.machine.file_selected->is_on());
  f.window.set_feedback("Flashing complete", gui::STATUS::NORMAL);
  f.window.flash_request_ended();
  f.set(f.machine.writing, false);
  EXPECT_TRUE(active(f.machine.file_selected->false_state()));
  EXPECT_TRUE(f.window.filepath().isEmpty());
  EXPECT_TRUE(f.window.file_field->text().isEmpty());
  EXPECT_EQ(f.window.table->rowCount(), 2);
  EXPECT_EQ(f.window.progress_bar->format(), "Flashing complete");
  f.expect_signed_out();
}

// A sign-out clicked during a flash runs in the work thread behind the flash, so the window
// hears of it after the flash's end: then it signs out (the file and the wizard's options go,
// the frame is locked), and the flash's table and last phrase, with its level and its bar, stay
// until the next request replaces the phrase.
TEST(StateMachineTest, ASignOutClickedDuringAFlashLeavesTheFlashsLastPhrase) {
  struct Case {
    const char* name;
    const char* phrase;
    int level;
    const char* shown;
    bool failing;
  };
  const Case cases[] = {
      {"complete", "Flashing complete", gui::STATUS::NORMAL, "Flashing complete", false},
      {"failed", "Lost connection to device", gui::STATUS::FAIL, "Lost connection to device", true},
      {"error", "Unexpected error; see application log", gui::STATUS::ERROR,
       "[ERROR] Unexpected error; see application log", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Flashing f;
    const QColor standard = f.window.progress_bar->palette().color(QPalette::Text);
    f.window.login_widget->logout_button()->click();
    f.expect_the_flash_shown();

    // The flash's end and then the sign-out, in the order the work thread sends them.
    f.window.set_progress_macro(100);
    f.window.set_feedback(c.phrase, c.level);
    f.set(f.machine.writing, false);
    f.window.flash_request_ended();
    f.logout();
    QApplication::processEvents();

    f.expect_signed_out();
    EXPECT_EQ(f.window.table->rowCount(), 2);
    ASSERT_NE(f.window.table->item(0, 3), nullptr);
    EXPECT_EQ(f.window.table->item(0, 3)->text(), "Write new firmware");
    EXPECT_EQ(f.window.progress_bar->format().toStdString(), c.shown);
    EXPECT_EQ(f.window.progress_bar->failing(), c.failing);
    EXPECT_EQ(f.window.progress_bar->value(), c.failing ? 0 : 100);
    // The bar lies in the locked frame: its disabled colours are what the user sees.
    EXPECT_EQ(f.window.progress_bar->palette().color(QPalette::Disabled, QPalette::Text),
              c.failing ? QColor(WARNING_COLOUR) : standard);
    f.window.resize(1100, 700);
    save_screenshot(f.window, std::string("window_offscreen_signed_out_after_flash_") + c.name);

    // The next request's phrase replaces it, and the choice that follows leaves that one.
    f.guest();
    f.window.set_feedback("Login success", gui::STATUS::NORMAL);
    EXPECT_EQ(f.window.progress_bar->format(), "Login success");
    EXPECT_FALSE(f.window.progress_bar->failing());
    EXPECT_EQ(f.window.progress_bar->palette().color(QPalette::Text), standard);
    EXPECT_TRUE(f.window.set_filepath(Flashing::OTHER));
    EXPECT_EQ(f.window.table->rowCount(), 1);
    EXPECT_EQ(f.window.progress_bar->format(), "Login success");
  }
}

// A sign-in while signed in changes nothing: there is no transition between the two.
TEST(SessionStateTest, SignedInStatesNeedASignOutBetweenThem) {
  Machine m;
  m.guest();
  Q_EMIT m.machine.session->signal_nonguest();
  QApplication::processEvents();
  EXPECT_TRUE(m.machine.session->guest_logged_in()->active());
  m.logout();
  m.nonguest();
}

TEST(BinaryStateTest, SignalsWithoutTransitionChangeNothingAndSwitchesAreReported) {
  QStateMachine machine;
  auto* region = new BinaryState("region", &machine);
  machine.setInitialState(region);
  QSignalSpy switched(region, &BinaryState::signal_switched);
  auto handler = std::make_shared<revoziz::util::logging::MemoryHandler>();
  auto& logger = revoziz::util::logging::get_logger("belvik.window.states");
  logger.set_level(revoziz::util::logging::DEBUG);
  logger.add_handler(handler);
  machine.start();
  ASSERT_TRUE(active(region->initial()));

  Q_EMIT region->signal_initial();  // no transition from initial
  QApplication::processEvents();
  EXPECT_TRUE(region->initial()->active());
  Q_EMIT region->signal_true();
  ASSERT_TRUE(active(region->true_state()));
  EXPECT_TRUE(region->is_on());
  Q_EMIT region->signal_true();
  QApplication::processEvents();
  EXPECT_TRUE(region->true_state()->active());
  Q_EMIT region->signal_false();
  ASSERT_TRUE(active(region->false_state()));
  EXPECT_FALSE(region->is_on());
  Q_EMIT region->signal_initial();
  ASSERT_TRUE(active(region->initial()));

  ASSERT_EQ(switched.count(), 3);
  EXPECT_TRUE(switched.at(0).at(0).toBool());
  EXPECT_TRUE(switched.at(1).at(0).toBool());
  EXPECT_FALSE(switched.at(2).at(0).toBool());
  const auto lines = handler->lines();
  std::vector<std::string> messages;
  for (const auto& record : handler->records()) messages.push_back(record.message);
  EXPECT_EQ(messages, (std::vector<std::string>{"BinaryState: region switched to true.",
                                                "BinaryState: region switched to false."}));
  logger.remove_handler(handler);
  logger.set_level(std::nullopt);
}

TEST(DerivedStatesTest, AllOfAndAnyOfFollowTheirOperands) {
  QStateMachine machine;
  auto* top = new QState(QState::ParallelStates, &machine);
  machine.setInitialState(top);
  auto* a = new BinaryState("a", top);
  auto* b = new BinaryState("b", top);
  auto* all = new GeneralAndState("all", {a->true_state(), b->true_state()}, top);
  auto* any = new OrState("any", {a->true_state(), b->true_state()}, top);
  machine.start();
  ASSERT_TRUE(active(a->initial()));
  Q_EMIT a->signal_true();
  EXPECT_TRUE(active(any->true_state()));
  EXPECT_FALSE(all->is_on());
  Q_EMIT b->signal_true();
  EXPECT_TRUE(active(all->true_state()));
  Q_EMIT a->signal_false();
  EXPECT_TRUE(active(all->false_state()));
  EXPECT_TRUE(any->is_on());
  Q_EMIT b->signal_initial();
  EXPECT_TRUE(active(any->false_state()));
}

}  // namespace
}  // namespace belvik::window
