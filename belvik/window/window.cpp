/*
 * Builds and runs the main window of a device-flashing tool: a device list and file field on top,
 * a schedule table over a log view with an optional advanced file pane in the middle, and buttons,
 * option boxes and a progress bar at the bottom. Clicks on the actions become signals (do_scan_,
 * do_analyze_, do_flash_, signal_recommend) for their receivers to act on. Results come back
 * through public methods that fill the table, map progress for each payload to table cells and
 * show status. flash_requested_ marks a flash in flight until flash_request_ended; a close during
 * that time waits for it, and a failed flash keeps the window open. Geometry, log visibility and
 * font size are kept in QSettings.
 */
#include "belvik/window/window.hpp"

#include <fstream>
#include <sstream>
#include <system_error>

#include <QCloseEvent>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QSettings>
#include <QShortcut>
#include <QSplitter>
#include <QStatusBar>
#include <QStringDecoder>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QVBoxLayout>

#include "belvik/gui/action_factory.hpp"
#include "belvik/gui/constants.hpp"
#include "belvik/gui/feedback.hpp"
#include "belvik/gui/widget_tools.hpp"
#include "belvik/gui/widgets/header_widget.hpp"
#include "belvik/gui/widgets/title_widget.hpp"
#include "belvik/window/delegates.hpp"
#include "belvik/window/identity.hpp"
#include "revoziz/app/assets.hpp"
#include "revoziz/exceptions.hpp"
#include "revoziz/user_platform/resources.hpp"
#include "revoziz/util/logging/logger.hpp"
#include "revoziz/util/logging/module_loggers.hpp"

namespace belvik::window {

namespace lg = revoziz::util::logging;
using revoziz::app::Os;
using gui::widgets::ActionButton;

namespace {

// A function-local static: the logger is looked up on the first call and reused by later ones.
lg::Logger& log() {
  static lg::Logger& logger = lg::module_logger("belvik.window");
  return logger;
}

std::string utf8(const QString& text) { return text.toStdString(); }

// The change log's text, or none when it cannot be read as UTF-8.
std::optional<QString> read_changelog() {
  // Read as raw bytes so the UTF-8 check sees the file exactly as stored.
  std::ifstream in(revoziz::app::get_changelog_html(), std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  // Only a read error (badbit) rejects the file; an empty file yields an empty text, which decodes
  // without error to an empty change log.
  if (in.bad()) return std::nullopt;
  QStringDecoder decoder(QStringDecoder::Utf8);
  QString html = decoder(QByteArray::fromStdString(text.str()));
  // One invalid UTF-8 sequence makes the whole change log absent rather than shown with
  // replacement characters.
  if (decoder.hasError()) return std::nullopt;
  return html;
}

// The size is passed along with data(), so the name constant need not end in a null character.
// Every call opens the same native per-user store, and its values are written out when the
// QSettings object is destroyed.
QSettings open_settings() {
  return QSettings(QSettings::NativeFormat, QSettings::UserScope,
                   QString::fromUtf8(gui::FILENAME_SETTINGS.data(),
                                     static_cast<qsizetype>(gui::FILENAME_SETTINGS.size())));
}

}  // namespace

// Order matters: the actions must exist before the rows that mirror them as buttons, and the
// middle row must create option_tree and log_view before the font editor is given them.
Window::Window(bool include_advanced, Os os, QWidget* parent)
    : QMainWindow(parent), include_advanced_(include_advanced), os_(os) {
  setObjectName(QStringLiteral("belvik_window"));
  // choose_file and open_folder are replaceable members. These defaults use the native dialog and
  // the platform's folder opener, and open_cache skips the call when open_folder is empty.
  choose_file = [](QWidget* owner, const QString& filter) {
    return QFileDialog::getOpenFileName(owner, QString(), QString(), filter);
  };
  open_folder = [](const std::filesystem::path& folder) {
    revoziz::user_platform::open_folder(folder);
  };

  build_actions();

  login_widget = new gui::widgets::LoginWidget(true);
  login_widget->setObjectName(QStringLiteral("login_widget"));
  const QString version = QString::fromStdString(program_kvid().version().str());
  auto* title = new gui::widgets::TitleWidget(QString::fromUtf8(PROGRAM_NAME.data()), version,
                                              QStringLiteral("Korvant"), read_changelog());
  // The click is the only moment that tells a sign-out asked for during a flash: the work
  // thread signs out after the flash, when the window no longer waits for it.
  connect(login_widget, &gui::widgets::LoginWidget::logout_, this, [this] {
    if (flash_requested_) signed_out_during_flash_ = true;
  });
  auto* header = new gui::widgets::HeaderWidget(title, login_widget);
  header->setObjectName(QStringLiteral("header"));

  frame = new QWidget;
  frame->setObjectName(QStringLiteral("frame"));
  auto* frame_layout = new QVBoxLayout(frame);
  frame_layout->addWidget(build_top_row(), 1, Qt::AlignTop);
  // Stretch factors of 1, 100 and 1 give nearly all spare height to the middle row.
  frame_layout->addWidget(build_middle_row(), 100);
  frame_layout->addWidget(build_bottom_row(), 1);

  auto* central = new QWidget;
  auto* central_layout = new QVBoxLayout(central);
  central_layout->setContentsMargins(0, 0, 0, 0);
  central_layout->setSpacing(0);
  central_layout->addWidget(header);
  central_layout->addWidget(frame);
  setCentralWidget(central);
  // Called for its side effect: it creates the status bar now, so close_after_flash can add its
  // note to it later.
  statusBar();

  font_editor = new gui::FontEditor({option_tree, log_view}, this);
  build_shortcuts();
  gui::fix_buttons(this, os_);
  // Drops are turned off while a close waits for a flash and turned on again if that flash fails.
  setAcceptDrops(true);
}

void Window::build_actions() {
  const gui::ActionFactory factory(this);
  action_advanced = factory.make(QStringLiteral("&Advanced"),
                                 QStringLiteral("Toggle advanced file selection pane"));
  // Checkable so that its toggled(bool) can show and hide the file pane in build_middle_row.
  action_advanced->setCheckable(true);
  action_wizard = factory.make(QStringLiteral("Run wizard"), QStringLiteral("Recommend a file in local cache"));
  action_open_cache = factory.make(QStringLiteral("Open cache"),
                                   QStringLiteral("Navigate to local cache of KPKs"));
  action_browse = factory.make(QStringLiteral("Browse"),
                               QStringLiteral("Open a dialogue to select a local file"));
  action_clear = factory.make(QStringLiteral("Clear selection"), QStringLiteral("Select no file"));
  action_scan = factory.make(QStringLiteral("&Scan"), QStringLiteral("Scan ports for connected devices"));
  action_analyze = factory.make(QStringLiteral("&Analyze"), QStringLiteral("Analyze device and/or file"));
  action_flash = factory.make(QStringLiteral("&Flash"),
                              QStringLiteral("Flash the current file to the selected device"));
  action_log = factory.make(QStringLiteral("&Log"), QStringLiteral("Toggle log pane"));
  action_log->setCheckable(true);

  // note_request runs before the signal so the results are tied to the current port and an old
  // closing note is hidden.
  connect(action_wizard, &QAction::triggered, this, [this] {
    note_request();
    Q_EMIT signal_recommend();
  });
  connect(action_open_cache, &QAction::triggered, this, &Window::open_cache);
  connect(action_browse, &QAction::triggered, this, &Window::open_file_dialog);
  connect(action_clear, &QAction::triggered, this, &Window::clear_file_selection);
  // A scan may make another device current: what the table shows goes with the old list.
  connect(action_scan, &QAction::triggered, this, [this] {
    clear_results();
    Q_EMIT do_scan_();
  });
  connect(action_analyze, &QAction::triggered, this, [this] {
    note_request();
    // The option boxes are read at click time, so the request carries their state at that moment.
    Q_EMIT do_analyze_(filepath_, box_reset->isChecked(), box_overwrite->isChecked());
  });
  connect(action_flash, &QAction::triggered, this, &Window::request_flash);
}

namespace {

// The port that a device-list entry names ("port | family | firmware").
QString port_of(const QString& entry) { return entry.section(QStringLiteral(" | "), 0, 0); }

// The progress-note key of a schedule row; none for a row without an offer.
std::optional<TrackerKey> tracker_key(const revoziz::flashing::schedule::EventRow& row) {
  if (!row.event) return std::nullopt;
  std::optional<revoziz::flashing::PayloadType> payload;
  try {
    payload = row.event->get_payload_type();
  } catch (const revoziz::builtin::ValueError&) {
    return std::nullopt;  // an event without an offer reports no progress
  }
  // Without a bid the ordinal stays empty.
  std::optional<int> ordinal;
  if (row.event->bid) ordinal = row.event->bid->mcu_ordinal;
  return TrackerKey{*payload, ordinal};
}

// Every action button is made here, so each gets autoDefault and its object name the same way.
ActionButton* mirror(QAction* action, const QString& name) {
  auto* button = new ActionButton(action);
  button->setAutoDefault(true);
  button->setObjectName(name);
  return button;
}

}  // namespace

QWidget* Window::build_top_row() {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);

  auto* target = new QGroupBox(QStringLiteral("Target device"));
  auto* target_layout = new QHBoxLayout(target);
  device_list = new QComboBox;
  device_list->setObjectName(QStringLiteral("device_list"));
  device_list->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Its minimum width, and so the window's, fits the longest entry.
  device_list->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  // Every change to the list's items refits its width: inserted and removed rows, a model reset
  // and changed entry text.
  for (auto change : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
    connect(device_list->model(), change, this, &Window::fit_device_list);
  connect(device_list->model(), &QAbstractItemModel::modelReset, this, &Window::fit_device_list);
  connect(device_list->model(), &QAbstractItemModel::dataChanged, this, &Window::fit_device_list);
  // Forwarded on any change of the current index, including changes made by code.
  connect(device_list, &QComboBox::currentIndexChanged, this,
          [this](int index) { Q_EMIT device_index_(index); });
  // Only the user's choice: the worker's refills keep the current device.
  connect(device_list, &QComboBox::activated, this, [this](int index) {
    // Results stay when the user picks the device they belong to; choosing "COM3 | ..." while
    // results_port_ is "COM3" keeps the table.
    if (port_of(device_list->itemText(index)) != results_port_) clear_results();
  });
  button_scan = mirror(action_scan, QStringLiteral("scan_button"));
  target_layout->addWidget(device_list);
  target_layout->addWidget(button_scan);

  auto* source = new QGroupBox(QStringLiteral("Source file"));
  auto* source_layout = new QHBoxLayout(source);
  file_field = new QLineEdit;
  file_field->setObjectName(QStringLiteral("file_field"));
  // Read-only and unfocusable, so the field is never edited by hand.
  file_field->setReadOnly(true);
  file_field->setPlaceholderText(QStringLiteral("No file selected"));
  file_field->setFocusPolicy(Qt::NoFocus);
  button_browse = mirror(action_browse, QStringLiteral("browse_button"));
  source_layout->addWidget(file_field);
  source_layout->addWidget(button_browse);

  layout->addWidget(target);
  layout->addWidget(source);
  return row;
}

void Window::fit_device_list() {
  // The pixel width of the longest entry's text; 0 for an empty list.
  int widest = 0;
  for (int index = 0; index < device_list->count(); ++index)
    widest = std::max(widest, device_list->fontMetrics().horizontalAdvance(device_list->itemText(index)));
  // What the style takes around the text: the frame, the arrow, and the pixel the label keeps
  // from each side of its field. The content size hint leaves out the last, and the text's end
  // is clipped.
  QStyleOptionComboBox option;
  option.initFrom(device_list);
  // A rect wide enough that the edit field is wider than any entry, so the frame and arrow take a
  // fixed width out of it; widest 200 gives a 2100 px rect.
  option.rect.setWidth(10 * widest + 100);
  const int field =
      style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, device_list).width();
  // Text width plus what the style takes around the field, plus 2: with widest 200, rect 2100 and
  // field 2070, the minimum width is 200 + 30 + 2 = 232.
  device_list->setMinimumWidth(widest + option.rect.width() - field + 2);
}

void Window::build_table() {
  // One row from the start: the last row stays blank and insert_row adds rows above it.
  table = new QTableWidget(1, 4);
  table->setObjectName(QStringLiteral("schedule_table"));
  // Column 3 is where set_progress_micro stores percentages under PROGRESS_ROLE.
  table->setItemDelegateForColumn(3, new ProgressDelegate(table));
  table->setHorizontalHeaderLabels(HEADERS_SHORT);
  table->horizontalHeader()->setSectionsClickable(false);
  table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  table->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  // The blank last row stretches to take up the rest of the table's height.
  table->verticalHeader()->setStretchLastSection(true);
  table->verticalHeader()->hide();
  table->setSelectionMode(QAbstractItemView::NoSelection);
  table->setFocusPolicy(Qt::NoFocus);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  fill_row(0, {});
}

void Window::build_file_pane() {
  file_pane = new QWidget;
  file_pane->setObjectName(QStringLiteral("file_pane"));
  file_pane->setMinimumWidth(23 * gui::STD_SIZE);
  file_pane->setMaximumWidth(100 * gui::STD_SIZE);
  auto* layout = new QVBoxLayout(file_pane);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* group = new QGroupBox(QStringLiteral("Advanced source file navigation"));
  auto* group_layout = new QVBoxLayout(group);
  group_layout->setAlignment(Qt::AlignTop);
  button_wizard = mirror(action_wizard, QStringLiteral("run_wizard_button"));
  button_open_cache = mirror(action_open_cache, QStringLiteral("open_cache_button"));
  button_clear = mirror(action_clear, QStringLiteral("clear_selection_button"));
  group_layout->addWidget(button_wizard);
  group_layout->addWidget(button_open_cache);
  group_layout->addWidget(button_clear);
  layout->addWidget(group);

  // Parented to the window, which owns and deletes it.
  wizoptions = new QStandardItemModel(this);
  option_tree = new QTreeView;
  option_tree->setObjectName(QStringLiteral("option_tree"));
  option_tree->setModel(wizoptions);
  option_tree->setWordWrap(true);
  option_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // When the delegate calls back with a report that has a plan, the plan's path becomes the
  // selected file; a report with no plan changes nothing.
  option_tree->setItemDelegate(new OptionDelegate(
      [this](const revoziz::flashing::bid::Report& report) {
        if (report.plan) set_filepath(QString::fromStdString(report.plan->path.string()));
      },
      option_tree));
  layout->addWidget(option_tree, 1);
}

QWidget* Window::build_middle_row() {
  build_table();
  log_view = new gui::widgets::LogView;
  log_view->setObjectName(QStringLiteral("log_view"));
  auto* vertical = new QSplitter(Qt::Vertical);
  vertical->setChildrenCollapsible(false);
  vertical->addWidget(table);
  vertical->addWidget(log_view);

  auto* horizontal = new QSplitter(Qt::Horizontal);
  horizontal->setChildrenCollapsible(false);
  horizontal->addWidget(vertical);
  // The file pane exists always (the state machine and the wizard address it), but is
  // placed in the window only with the advanced features.
  build_file_pane();
  if (include_advanced_) {
    horizontal->addWidget(file_pane);
  } else {
    // Parented to the window so it is deleted with it although it sits in no layout, and hidden.
    file_pane->setParent(this);
    file_pane->hide();
  }
  // Checking an action shows its pane; unchecking hides it.
  connect(action_advanced, &QAction::toggled, file_pane, &QWidget::setVisible);
  connect(action_log, &QAction::toggled, log_view, &QWidget::setVisible);
  return horizontal;
}

QWidget* Window::build_bottom_row() {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  button_analyze = mirror(action_analyze, QStringLiteral("analyze_button"));
  button_flash = mirror(action_flash, QStringLiteral("flash_button"));
  box_reset = new QCheckBox(QStringLiteral("Reset settings"));
  box_reset->setObjectName(QStringLiteral("reset_settings_box"));
  box_reset->setToolTip(QStringLiteral("If checked: Destroy all configuration data on target device"));
  box_overwrite = new QCheckBox(QStringLiteral("Overwrite"));
  box_overwrite->setObjectName(QStringLiteral("overwrite_box"));
  box_overwrite->setToolTip(
      QStringLiteral("If checked: When writing firmware seems to be redundant, write anyway"));
  progress_bar = new gui::widgets::PhraseBar;
  progress_bar->setObjectName(QStringLiteral("progress_bar"));
  // Range 0 to 100, since set_progress_macro passes percentages.
  progress_bar->setRange(0, 100);
  progress_bar->setValue(0);
  progress_bar->setTextVisible(true);
  progress_bar->setAlignment(Qt::AlignCenter);
  progress_bar->set_phrase(QString());
  // Wide enough for the widest phrase it can show, and never less than 30 standard sizes.
  progress_bar->setMinimumWidth(
      std::max(30 * gui::STD_SIZE, progress_bar->width_for(QString::fromLatin1(WIDEST_PHRASE))));
  button_log = mirror(action_log, QStringLiteral("log_button"));

  layout->addWidget(button_analyze);
  layout->addWidget(button_flash);
  layout->addWidget(box_reset);
  layout->addWidget(box_overwrite);
  layout->addWidget(progress_bar, 1);
  layout->addWidget(button_log);
  // The advanced toggle is placed only when the file pane is placed too.
  if (include_advanced_) {
    button_advanced = mirror(action_advanced, QStringLiteral("advanced_button"));
    layout->addWidget(button_advanced);
  }
  return row;
}

void Window::build_shortcuts() {
  // Each shortcut works across the whole window, whichever child has focus.
  auto shortcut = [this](const QKeySequence& keys, auto slot) {
    auto* s = new QShortcut(keys, this);
    s->setContext(Qt::WindowShortcut);
    connect(s, &QShortcut::activated, this, slot);
  };
  shortcut(QKeySequence(QStringLiteral("Ctrl++")), [this] { font_editor->incr_size(); });
  // Ctrl+= as well, since on many keyboards + is a shifted =.
  shortcut(QKeySequence(QStringLiteral("Ctrl+=")), [this] { font_editor->incr_size(); });
  shortcut(QKeySequence(QStringLiteral("Ctrl+-")), [this] { font_editor->decr_size(); });
  shortcut(QKeySequence(QStringLiteral("Ctrl+0")), [this] { font_editor->set_size_std(); });
  // Ctrl+Q where the platform names no Quit sequence of its own.
  QKeySequence quit(QKeySequence::Quit);
  if (quit.isEmpty()) quit = QKeySequence(QStringLiteral("Ctrl+Q"));
  // close() goes through closeEvent, so a flash in flight delays the close.
  shortcut(quit, [this] { close(); });
}

void Window::open_cache() {
  const auto folder = revoziz::user_platform::flashable_cache();
  std::error_code error;
  // The folder is created first so there is something to open; a failure is ignored and opening is
  // still tried.
  std::filesystem::create_directories(folder, error);
  if (open_folder) open_folder(folder);
}

// Three cases by level: at SUCCESS or below, the normal colour and the text; at FAIL, the warning
// colour and the text; at any other level above SUCCESS, the warning colour, an "[ERROR] " prefix,
// and the log pane shown.
void Window::set_feedback(const QString& text, int level) {
  gui::log_feedback(log(), utf8(text), level);
  const bool failing = level > gui::STATUS::SUCCESS;
  progress_bar->set_failing(failing);
  if (!failing) {
    progress_bar->set_text_colour();
    progress_bar->set_phrase(text);
    return;
  }
  progress_bar->set_text_colour(QColor(QString::fromLatin1(WARNING_COLOUR)));
  if (level == gui::STATUS::FAIL) {
    progress_bar->set_phrase(text);
    return;
  }
  progress_bar->set_phrase(QStringLiteral("[ERROR] ") + text);
  set_log_visible(true);
}

void Window::set_progress_macro(int percent) { progress_bar->set_progress(percent); }

void Window::set_progress_micro(revoziz::flashing::PayloadType payload_type, int mcu_ordinal,
                                revoziz::flashing::StepType, int percent) {
  // Ordinal 0 means no microcontroller index, matching the empty ordinal that tracker_key gives an
  // event without a bid.
  const TrackerKey key{payload_type, mcu_ordinal == 0 ? std::nullopt : std::optional<int>(mcu_ordinal)};
  // No tracker means no analysis row registered this payload and ordinal; the update is logged and
  // dropped.
  const auto found = trackers_.find(key);
  if (found == trackers_.end()) {
    log().error("Unable to track detailed progress: No memo.");
    log().debug("No tracker registered for {}, {}.", revoziz::flashing::name(payload_type), mcu_ordinal);
    return;
  }
  const MicroProgressTracker& note = found->second;
  // A note can point past the table; after clear_table_contents leaves one row, a note for row 2
  // finds no cell.
  QTableWidgetItem* cell = table->item(note.row, note.column);
  if (cell == nullptr) {
    log().error("Unable to track detailed progress: No table cell.");
    log().debug("No cell at {}, {}.", note.row, note.column);
    return;
  }
  cell->setData(PROGRESS_ROLE, percent);
}

// Sets every column and leaves missing texts blank, so item() finds a cell everywhere; two texts
// in four columns leave columns 2 and 3 empty. setItem deletes any item it replaces.
void Window::fill_row(int row, const QStringList& texts) {
  for (int column = 0; column < table->columnCount(); ++column) {
    auto* item = new QTableWidgetItem(column < texts.size() ? texts[column] : QString());
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    table->setItem(row, column, item);
  }
}

// Inserts just above the blank last row and returns the new row's index, which is 0 when only the
// blank row exists.
int Window::insert_row(const QStringList& texts) {
  const int row = table->rowCount() - 1;
  table->insertRow(row);
  fill_row(row, texts);
  return row;
}

// Removes the spans set by divide_table_contents and every item, then returns to one blank row;
// the headers stay as they are.
void Window::clear_table_contents() {
  table->clearSpans();
  table->clearContents();
  table->setRowCount(1);
  fill_row(0, {});
}

void Window::show_analysis_nofile(
    const std::vector<std::pair<std::string, revoziz::id::SoftwareInfo>>& rows) {
  // Short headers for an analysis without a file; each row fills the first two columns.
  table->setHorizontalHeaderLabels(HEADERS_SHORT);
  for (const auto& [mcu, info] : rows)
    insert_row({QString::fromStdString(mcu), QString::fromStdString(info.str())});
}

void Window::show_analysis_file(const std::vector<revoziz::flashing::schedule::EventRow>& rows) {
  table->setHorizontalHeaderLabels(HEADERS_LONG);
  for (const auto& row : rows) {
    const QString action = QString::fromStdString(row.action);
    const int at = insert_row({QString::fromStdString(row.mcu), QString::fromStdString(row.on_device),
                               QString::fromStdString(row.on_file), action});
    // Notes are keyed by payload and ordinal, so a later row with the same key replaces the
    // earlier note.
    if (const auto key = tracker_key(row)) trackers_[*key] = MicroProgressTracker{at, 3, action};
  }
}

// Marks results as shown for the current port, which clear_results and the device list's activated
// handler rely on; the closing note is hidden unless a close is still waiting for a flash.
void Window::note_request() {
  results_shown_ = true;
  results_port_ = port_of(device_list->currentText());
  // Reset for each request, so only a sign-out during this flash counts.
  signed_out_during_flash_ = false;
  if (closing_note != nullptr && !closing_after_flash_) closing_note->hide();
}

// Nothing is cleared while a flash is pending, so its table stays in view. Otherwise the table is
// always cleared, and the progress bar only when results had been shown.
void Window::clear_results() {
  if (flash_requested_) return;
  clear_table_contents();
  if (!results_shown_) return;
  results_shown_ = false;
  progress_bar->set_text_colour();
  progress_bar->set_phrase(QString());
  progress_bar->set_failing(false);
  progress_bar->set_progress(0);
}

// A bold warning row whose text spans columns 1 to 3.
void Window::divide_table_contents(const QString& label) {
  const int row = insert_row({label, QStringLiteral("More action(s) required")});
  QTableWidgetItem* first = table->item(row, 0);
  QFont bold = first->font();
  bold.setBold(true);
  first->setFont(bold);
  first->setIcon(style()->standardIcon(QStyle::SP_MessageBoxWarning));
  table->item(row, 1)->setText(QStringLiteral("More action(s) required"));
  table->setSpan(row, 1, 1, 3);
}

void Window::set_log_visible(bool visible) { log_view->setVisible(visible); }

void Window::set_user_fields(const QString& name, const QString& level_name, int days_left) {
  login_widget->set_user_fields(name, level_name, days_left);
}

void Window::save_state() {
  QSettings settings = open_settings();
  log().info("Saving window state to {}.", utf8(settings.fileName()));
  settings.beginGroup(QString::fromLatin1(SETTINGS_GROUP));
  settings.setValue(QStringLiteral("geometry"), saveGeometry());
  // Visibility is stored as the integer 0 or 1.
  settings.setValue(QStringLiteral("log_visible"), log_view->isVisible() ? 1 : 0);
  settings.setValue(QStringLiteral("file_pane_visible"), file_pane->isVisible() ? 1 : 0);
  settings.setValue(QStringLiteral("log_font_size"), log_view->font().pointSize());
  settings.endGroup();
}

// Both panes start hidden; the log is shown by triggering its action so the button's checked state
// matches.
void Window::load_state() {
  log_view->hide();
  file_pane->hide();
  QSettings settings = open_settings();
  log().debug("Loading window state from {}.", utf8(settings.fileName()));
  settings.beginGroup(QString::fromLatin1(SETTINGS_GROUP));
  const QByteArray geometry = settings.value(QStringLiteral("geometry")).toByteArray();
  if (!geometry.isEmpty()) restoreGeometry(geometry);
  bool ok = false;
  // ok rejects a missing or non-numeric value, which converts to 0, so the log then stays hidden.
  if (settings.value(QStringLiteral("log_visible")).toInt(&ok) == 1 && ok) action_log->trigger();
  // Falls back to the standard size when the key is missing and also when its value is not a
  // number.
  const int size = settings.value(QStringLiteral("log_font_size"), gui::STD_FONT.pointSize()).toInt(&ok);
  font_editor->set_size(ok ? size : gui::STD_FONT.pointSize());
  settings.endGroup();
}

void Window::request_flash() {
  // The Flash button stays enabled until the work thread takes the work lock, and a wizard
  // takes none: a second click would write the device twice.
  if (flash_requested_) {
    log().info("A flash is already queued or running; this request is not queued again.");
    return;
  }
  flash_requested_ = true;
  note_request();
  Q_EMIT do_flash_(filepath_, box_reset->isChecked(), box_overwrite->isChecked());
}

// The pending flag is cleared first, so the close() below is not held back again by closeEvent. A
// deselect that was put off until now runs before the close is decided.
void Window::flash_request_ended() {
  flash_requested_ = false;
  if (deselect_after_flash_) {
    deselect_after_flash_ = false;
    deselect_file();
  }
  if (!closing_after_flash_) return;
  // The progress bar's failing flag, set by set_feedback, decides whether the flash failed.
  if (progress_bar->failing()) {
    stay_after_failed_flash();
    return;
  }
  close();
}

void Window::closeEvent(QCloseEvent* event) {
  if (flash_requested_) {
    // A user who sees the window gone unplugs the device while it is still being written.
    event->ignore();
    close_after_flash();
    return;
  }
  // Reached only when no flash is pending: settings are saved and closed_ is emitted before the
  // window goes.
  save_state();
  Q_EMIT closed_();
  event->accept();
}

void Window::close_after_flash() {
  // A second close attempt during the same flash changes nothing.
  if (closing_after_flash_) return;
  closing_after_flash_ = true;
  log().info("Closing once the flash in progress ends.");
  // Every control is disabled so no new request can start while the close waits.
  centralWidget()->setEnabled(false);
  if (QWidget* bar = menuWidget()) bar->setEnabled(false);  // the update bar
  setAcceptDrops(false);
  if (closing_note == nullptr) {
    closing_note = new QLabel;
    closing_note->setObjectName(QStringLiteral("closing_note"));
    QFont bold = closing_note->font();
    bold.setBold(true);
    closing_note->setFont(bold);
    // Permanent: the actions' status tips do not hide it.
    statusBar()->addPermanentWidget(closing_note, 1);
  }
  // The text is set on every call because stay_after_failed_flash replaces it.
  closing_note->setText(QString::fromUtf8(CLOSING_NOTE));
  closing_note->show();
}

void Window::stay_after_failed_flash() {
  // Gone, the window would take the failure with it: only the log file would tell.
  closing_after_flash_ = false;
  log().warning("The flash failed: the window stays open.");
  centralWidget()->setEnabled(true);
  if (QWidget* bar = menuWidget()) bar->setEnabled(true);
  setAcceptDrops(true);
  // closing_note exists here, since this runs only after close_after_flash has set
  // closing_after_flash_ and created the note.
  closing_note->setText(QString::fromUtf8(STAYED_NOTE));
}

}  // namespace belvik::window
