// The program's main window: the header with the title and the sign-in controls, the target
// device and the source file, the schedule table with a progress bar in each action cell, the
// log pane, the optional file pane with the wizard's options, and the action buttons.
//
// It turns clicks into signals for the workers and shows what they send back. Which controls
// are enabled, checked or visible is the state machine's business (machine.hpp); the window
// builds them and keeps the chosen file.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QStandardItemModel>
#include <QTableWidget>
#include <QTreeView>

#include "belvik/gui/font_editor.hpp"
#include "belvik/gui/widgets/action_button.hpp"
#include "belvik/gui/widgets/log_view.hpp"
#include "belvik/gui/widgets/login_widget.hpp"
#include "belvik/gui/widgets/phrase_bar.hpp"
#include "revoziz/app/platform.hpp"
#include "revoziz/flashing/payload.hpp"
#include "revoziz/flashing/profile/profile.hpp"
#include "revoziz/flashing/progress.hpp"
#include "revoziz/flashing/schedule/schedule.hpp"
#include "revoziz/flashing/tiers/tiers.hpp"
#include "revoziz/id/software_info.hpp"

namespace belvik::window {

// Accepted source-file suffixes, in the file dialog's order; compared with their case.
inline const std::vector<std::string> ACCEPTED_SUFFIXES{".blob", ".settings", ".kpk", ".hestpack"};
inline const std::vector<std::string> BANNED_SUFFIXES{".mot", ".hex"};

inline const QStringList HEADERS_SHORT{QStringLiteral("MCU"), QStringLiteral("On device"),
                                       QStringLiteral("\u2014"), QStringLiteral("\u2014")};
inline const QStringList HEADERS_LONG{QStringLiteral("MCU"), QStringLiteral("On device"),
                                      QStringLiteral("On file"), QStringLiteral("Scheduled action")};

inline constexpr const char* WARNING_COLOUR = "#960000";

// The status bar's word while the window waits for a flash to end before it closes, and once
// it stays because that flash failed.
inline constexpr const char* CLOSING_NOTE =
    "Belvik closes when the flash ends. Keep the device connected until then.";
inline constexpr const char* STAYED_NOTE =
    "Belvik stayed open because the flash failed. Close it again to quit.";
// The widest fixed phrase the progress bar shows: the bar is never narrower. Longer phrases
// (with an error's text) are elided.
inline constexpr const char* WIDEST_PHRASE =
    "[ERROR] Write failed with checksum error; MCU 1 left in its bootloader";

// Item data roles: a wizard report on a selector item, a percent on a table cell.
inline constexpr int OPTION_ROLE = Qt::UserRole + 2;
inline constexpr int PROGRESS_ROLE = Qt::UserRole + 3;

// The settings-store group and keys of the window.
inline constexpr const char* SETTINGS_GROUP = "belvik";

// The table cell that shows the progress of one payload on one MCU.
struct MicroProgressTracker {
  int row;
  int column;
  QString label;
};
// (payload type, MCU ordinal or none)
using TrackerKey = std::pair<revoziz::flashing::PayloadType, std::optional<int>>;

// A dropped URL's path on Windows: "/C:/dir/file" becomes "C:/dir/file"; elsewhere unchanged.
QString strip_before_drive(revoziz::app::Os os, const QString& path);
// The file name of a path; on Windows both separators count.
QString file_name_of(revoziz::app::Os os, const QString& path);
// Whether `file` lies inside `folder`, compared as paths (on Windows the separators and the
// case of letters do not matter).
bool lies_inside(revoziz::app::Os os, const QString& file, const std::filesystem::path& folder);

class Window : public QMainWindow {
  Q_OBJECT
  // Whether the wizard's "Select this file" buttons take clicks; the work lock clears it.
  Q_PROPERTY(bool selectors_enabled READ selectors_enabled WRITE set_selectors_enabled)

 public:
  // `os` decides the Windows-only behaviour (dropped paths, button widths, path comparison).
  explicit Window(bool include_advanced = false,
                  revoziz::app::Os os = revoziz::app::current_os(), QWidget* parent = nullptr);

  bool include_advanced() const { return include_advanced_; }
  const QString& filepath() const { return filepath_; }
  const std::map<TrackerKey, MicroProgressTracker>& progress_notes() const { return trackers_; }
  // Whether a flash request was sent and the work thread has not reported its end yet.
  bool flash_requested() const { return flash_requested_; }
  // Whether a close waits for the flash to end.
  bool closing_after_flash() const { return closing_after_flash_; }
  bool selectors_enabled() const { return selectors_enabled_; }
  void set_selectors_enabled(bool enabled);

  // What the Browse button asks; by default an open-file dialog. Returns the chosen path or
  // an empty text when cancelled.
  std::function<QString(QWidget* parent, const QString& filter)> choose_file;
  // What the Open cache button calls; by default the desktop file manager.
  std::function<void(const std::filesystem::path& folder)> open_folder;

  // The file dialog's filter: each accepted suffix behind an asterisk, joined by " | ".
  static QString file_filter();

  gui::widgets::LoginWidget* login_widget = nullptr;
  gui::widgets::LogView* log_view = nullptr;
  QWidget* file_pane = nullptr;
  QStandardItemModel* wizoptions = nullptr;
  QTreeView* option_tree = nullptr;
  gui::widgets::PhraseBar* progress_bar = nullptr;
  QWidget* frame = nullptr;
  QTableWidget* table = nullptr;
  QComboBox* device_list = nullptr;
  QLineEdit* file_field = nullptr;
  QCheckBox* box_reset = nullptr;
  QCheckBox* box_overwrite = nullptr;
  gui::FontEditor* font_editor = nullptr;
  // In the status bar once a close waits for a flash, until the next request after it.
  QLabel* closing_note = nullptr;

  QAction* action_advanced = nullptr;
  QAction* action_wizard = nullptr;
  QAction* action_open_cache = nullptr;
  QAction* action_browse = nullptr;
  QAction* action_clear = nullptr;
  QAction* action_scan = nullptr;
  QAction* action_analyze = nullptr;
  QAction* action_flash = nullptr;
  QAction* action_log = nullptr;

  gui::widgets::ActionButton* button_advanced = nullptr;  // null without include_advanced
  gui::widgets::ActionButton* button_wizard = nullptr;
  gui::widgets::ActionButton* button_open_cache = nullptr;
  gui::widgets::ActionButton* button_browse = nullptr;
  gui::widgets::ActionButton* button_clear = nullptr;
  gui::widgets::ActionButton* button_scan = nullptr;
  gui::widgets::ActionButton* button_analyze = nullptr;
  gui::widgets::ActionButton* button_flash = nullptr;
  gui::widgets::ActionButton* button_log = nullptr;

 public Q_SLOTS:
  void set_feedback(const QString& text, int level);
  void set_progress_macro(int percent);
  void set_progress_micro(revoziz::flashing::PayloadType payload_type, int mcu_ordinal,
                          revoziz::flashing::StepType step_type, int percent);
  void set_wizoptions(const revoziz::flashing::profile::Profile& profile,
                      const revoziz::flashing::tiers::Tiers& tiers);
  void show_analysis_nofile(
      const std::vector<std::pair<std::string, revoziz::id::SoftwareInfo>>& rows);
  void show_analysis_file(const std::vector<revoziz::flashing::schedule::EventRow>& rows);
  void divide_table_contents(const QString& label);
  void clear_table_contents();
  // A change of file or device: the table is emptied, and the phrase of a request made for the
  // previous choice is taken off the bar. Not while a flash request is queued or runs: the
  // table, the phrase and the bar are the flash's until it ends.
  void clear_results();
  // Whether the path became the chosen file. While a flash request is queued or runs no file
  // is chosen (the flash writes the file it was given), and nothing is shown.
  bool set_filepath(const QString& path);
  // While a flash request is queued or runs, the choice is cleared once it has ended, and the
  // flash's results stay.
  void clear_file_selection();
  // What a sign-out clears: the file choice and the wizard's options. A sign-out clicked while
  // a flash request was queued or running (the work thread carries it out after the flash)
  // leaves the flash's table and last phrase until the next request.
  void sign_out();
  void open_file_dialog();
  void set_wizard_placeholder();
  void clear_wizoptions();
  void set_log_visible(bool visible = true);
  void save_state();
  void load_state();
  void set_user_fields(const QString& name, const QString& level_name, int days_left);
  // What Flash does: do_flash_ with the current path and boxes, unless a flash request is
  // already queued or running (then nothing is sent).
  void request_flash();
  // The work thread has finished the flash request; a close that waited for it goes ahead,
  // unless the flash ended on a failing phrase: then the window stays to show it, and the
  // status bar says why.
  void flash_request_ended();

 Q_SIGNALS:
  void closed_();
  void device_index_(int index);
  void signal_recommend();
  void do_scan_();
  void do_flash_(const QString& path, bool reset_settings, bool overwrite);
  void do_analyze_(const QString& path, bool reset_settings, bool overwrite);
  void signal_file_selected();
  void signal_file_deselected();

 protected:
  // While a flash request is queued or running the window stays, every control disabled and
  // the status bar saying why, and closes once flash_request_ended comes.
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void build_actions();
  QWidget* build_top_row();
  QWidget* build_middle_row();
  QWidget* build_bottom_row();
  void build_file_pane();
  void build_table();
  void build_shortcuts();
  // Gives the device list the minimum width at which its longest entry shows whole.
  void fit_device_list();
  void open_cache();
  // Puts one non-editable cell per column into `row`, with the texts given (empty beyond them).
  void fill_row(int row, const QStringList& texts);
  // Inserts a row before the trailing empty one.
  int insert_row(const QStringList& texts);
  void close_after_flash();
  void stay_after_failed_flash();
  // Empties the file choice and field and leaves the results as they are.
  void deselect_file();
  // Notes that a request about the current file and device was made.
  void note_request();

  bool include_advanced_;
  revoziz::app::Os os_;
  QString filepath_;
  std::map<TrackerKey, MicroProgressTracker> trackers_;
  bool flash_requested_ = false;
  bool closing_after_flash_ = false;
  // A clear of the choice that came while a flash request was queued or running.
  bool deselect_after_flash_ = false;
  // A sign-out clicked while a flash request was queued or running, not carried out yet.
  bool signed_out_during_flash_ = false;
  bool selectors_enabled_ = true;
  // Whether the bar may hold a phrase about the current choice, and the port it concerned.
  bool results_shown_ = false;
  QString results_port_;
};

}  // namespace belvik::window
