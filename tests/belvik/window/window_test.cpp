// The main window's slots: status phrases, the file choice, the schedule table with its
// progress cells, the wizard's options, the actions, and the state kept across a restart.
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QMimeData>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include "belvik/gui/constants.hpp"
#include "belvik/gui/contrast.hpp"
#include "belvik/gui/widgets/title_widget.hpp"
#include "belvik/window/window.hpp"
#include "belvik/window_checks.hpp"
#include "qt_environment.hpp"
#include "revoziz/flashing/event/generic_event.hpp"
#include "revoziz/user_platform/resources.hpp"
#include "revoziz/util/logging/logger.hpp"

namespace belvik::window {
namespace {

namespace fs = std::filesystem;
namespace lg = revoziz::util::logging;
using revoziz::app::Os;
using revoziz::flashing::PayloadType;
using revoziz::flashing::StepType;
using belvik::testing::expect_entry_whole;
using belvik::testing::expect_whole_on_one_line;
using belvik::testing::process_events_until;
using belvik::testing::save_screenshot;

// The records of the window's logger while it lives.
class LogCapture {
 public:
  // Attaches an in-memory handler to the window's named logger at DEBUG, so every record the
  // window writes while this object lives is kept for has() to search.
  LogCapture() : handler_(std::make_shared<lg::MemoryHandler>()) {
    logger_.set_level(lg::DEBUG);
    logger_.add_handler(handler_);
  }
  // Detaches the handler and unsets the level forced in the constructor, so a later test's window
  // does not log into this capture or at DEBUG by default.
  ~LogCapture() {
    logger_.remove_handler(handler_);
    logger_.set_level(std::nullopt);
  }
  // Linear scan over the kept records; only an exact match of both level and whole message counts,
  // so a phrase without its trailing full stop would not match.
  bool has(int level, const std::string& message) const {
    for (const auto& record : handler_->records())
      if (record.level == level && record.message == message) return true;
    return false;
  }

 private:
  // Looked up by name, so only records sent to "belvik.window" are captured; declared before
  // handler_, it is initialised first.
  lg::Logger& logger_ = lg::get_logger("belvik.window");
  std::shared_ptr<lg::MemoryHandler> handler_;
};

// The Text role is the colour drawn over the bar's unfilled part; the tests compare it with
// "#960000" for the red of failing phrases.
QColor bar_text_colour(const Window& w) { return w.progress_bar->palette().color(QPalette::Text); }

// Each level gets a fresh window, so colour or log visibility left by one phrase cannot leak into
// the next case.
TEST(WindowTest, StatusPhrasesColourTheBarAndErrorsOpenTheLog) {
  struct Case {
    int level;
    const char* shown;
    bool red;
    bool log_opened;
  };
  // NORMAL and SUCCESS leave the phrase plain in the standard colour; FAIL turns it red without a
  // prefix; ERROR and WARNING both get the "[ERROR] " prefix, turn red and open the log pane.
  const Case cases[] = {
      {gui::STATUS::NORMAL, "Scanning", false, false},
      {gui::STATUS::SUCCESS, "Scanning", false, false},
      {gui::STATUS::FAIL, "Scanning", true, false},
      {gui::STATUS::ERROR, "[ERROR] Scanning", true, true},
      {gui::STATUS::WARNING, "[ERROR] Scanning", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    Window w(false, Os::LINUX);
    w.show();
    // The log pane is hidden first so that its visibility afterwards reflects set_feedback alone.
    w.set_log_visible(false);
    // Captured before any phrase, this is the baseline that the non-red levels must keep.
    const QColor standard = bar_text_colour(w);
    w.set_feedback("Scanning", c.level);
    EXPECT_EQ(w.progress_bar->format(), c.shown);
    EXPECT_EQ(bar_text_colour(w) == QColor("#960000"), c.red);
    // Red cases were already checked against the fixed colour; only the others are compared with
    // the baseline.
    if (!c.red) {
      EXPECT_EQ(bar_text_colour(w), standard);
    }
    EXPECT_EQ(w.log_view->isVisible(), c.log_opened);
    // The pane is shown without checking the action, so after an error the Log action's state and
    // the pane's visibility differ.
    EXPECT_FALSE(w.action_log->isChecked());  // the Log button is left as it is
  }
  // A later normal phrase gives the bar its standard palette back.
  Window w(false, Os::LINUX);
  // The window is not shown here; palette colours can be read without it.
  const QColor standard = bar_text_colour(w);
  // A FAIL phrase turns the text red; the NORMAL phrase after it must restore the standard palette
  // rather than leave the red in place.
  w.set_feedback("Device not responding", gui::STATUS::FAIL);
  w.set_feedback("Refreshing connection", gui::STATUS::NORMAL);
  EXPECT_EQ(bar_text_colour(w), standard);
}

// The longest phrases that the work shows, each as the bar carries it.
const std::pair<const char*, int> LONG_PHRASES[] = {
    {"Device not responding; MCU 1 left in its bootloader", gui::STATUS::ERROR},
    {"Write failed with checksum error; MCU 1 left in its bootloader", gui::STATUS::ERROR},
    {"Unexpected error; see application log", gui::STATUS::ERROR},
    {"The source file is inapplicable to the product", gui::STATUS::ERROR},
    {"User not authenticated or not authorized.", gui::STATUS::FAIL},
    {"Writing firmware to MCU 2", gui::STATUS::NORMAL},
};

// Shown at its default size, the window must fit each long phrase on one line; then the bar is
// narrowed to force elision.
TEST(WindowTest, StatusPhrasesShowWholeOnOneLineAtTheDefaultSize) {
  Window w(false, Os::LINUX);
  w.show();  // the size a window without saved geometry takes
  // Lets the layout settle so widths are real before any measuring.
  QApplication::processEvents();
  // Each phrase goes through set_feedback at its own level, so ERROR phrases are checked with
  // their "[ERROR] " prefix.
  for (const auto& [phrase, level] : LONG_PHRASES) {
    SCOPED_TRACE(phrase);
    w.set_feedback(phrase, level);
    expect_whole_on_one_line(w);
  }
  // The default size must not be below the window's own minimum size hint.
  EXPECT_GE(w.width(), w.minimumSizeHint().width());

  // Narrower than a phrase: its middle is elided, the tooltip holds it whole; room again
  // takes the tooltip away.
  const QString longest = QStringLiteral("[ERROR] ") + LONG_PHRASES[1].first;
  // Entry 1 is an ERROR phrase, so the bar's full text is exactly longest, prefix included.
  w.set_feedback(LONG_PHRASES[1].first, LONG_PHRASES[1].second);
  // The minimum width is cleared first; otherwise the layout's minimum would stop the fixed width
  // below from taking effect.
  w.progress_bar->setMinimumWidth(0);
  // Half the advance of the full text forces elision: a string measuring 600 pixels leaves a
  // 300-pixel bar.
  w.progress_bar->setFixedWidth(w.progress_bar->fontMetrics().horizontalAdvance(longest) / 2);
  QApplication::processEvents();
  // text() gives what the bar draws, the elided form, while format() keeps the whole phrase.
  const QString cut = w.progress_bar->text();
  // Middle elision keeps the "[ERROR]" prefix and the "bootloader" tail and puts the U+2026
  // ellipsis between them.
  EXPECT_TRUE(cut.startsWith("[ERROR]")) << cut.toStdString();
  EXPECT_TRUE(cut.endsWith("bootloader")) << cut.toStdString();
  EXPECT_TRUE(cut.contains(QChar(0x2026))) << cut.toStdString();
  // The elided text must fit inside the bar's width, not just be shorter than the original.
  EXPECT_LT(w.progress_bar->fontMetrics().horizontalAdvance(cut), w.progress_bar->width());
  // The tooltip carries the whole shown string, prefix included, while the bar's text is cut.
  EXPECT_EQ(w.progress_bar->toolTip(), longest);
  // Twice the full advance leaves room again, so the phrase must be whole and on one line once
  // more.
  w.progress_bar->setFixedWidth(w.progress_bar->fontMetrics().horizontalAdvance(longest) * 2);
  QApplication::processEvents();
  expect_whole_on_one_line(w);
}

// The colours as the style paints them: the bar half full and without text, read back from
// its pixels at several heights of the filled and the unfilled part.
TEST(WindowTest, EveryLevelsTextStandsOutFromBothPartsOfTheBar) {
  // Every level is painted both enabled and disabled, since the disabled palette group has its own
  // colours that must also contrast.
  for (int level : {gui::STATUS::NORMAL, gui::STATUS::SUCCESS, gui::STATUS::FAIL, gui::STATUS::ERROR,
                    gui::STATUS::WARNING}) {
    SCOPED_TRACE(level);
    for (bool enabled : {true, false}) {  // the frame is disabled while signed out
      SCOPED_TRACE(enabled);
      Window w(false, Os::LINUX);
      w.show();
      // Disabling the frame moves the bar to its disabled palette group, as when signed out.
      w.frame->setEnabled(enabled);
      // An empty phrase keeps text off the pixels sampled below, so only the chunk and groove
      // colours are read.
      w.set_feedback("", level);
      // Half full whatever the level (the window empties the bar under a failing phrase): the
      // palette is what is judged.
      w.progress_bar->setValue(50);
      // Asserted because failing levels empty the bar; the setValue after set_feedback is what
      // puts the 50 back.
      ASSERT_EQ(w.progress_bar->value(), 50);
      QApplication::processEvents();
      // grab() renders the widget into a pixmap, so the pixels are those the style actually
      // paints.
      const QImage image = w.progress_bar->grab().toImage();
      const QPalette& palette = w.progress_bar->palette();
      // Text is drawn over the unfilled groove and HighlightedText over the filled chunk, so each
      // is tested against its own background.
      const QColor on_empty = palette.color(QPalette::Text);
      const QColor on_chunk = palette.color(QPalette::HighlightedText);
      // For levels at or above FAIL both roles are set to WARNING_COLOUR, whichever part of the
      // bar the text lies on.
      if (level >= gui::STATUS::FAIL) {
        EXPECT_EQ(on_empty, QColor(WARNING_COLOUR));
        EXPECT_EQ(on_chunk, QColor(WARNING_COLOUR));
      }
      // Only the middle third of the height is sampled, away from frame edges; a 30-pixel-high
      // image gives rows 10 to 20.
      for (int y = image.height() / 3; y <= 2 * image.height() / 3; ++y) {
        // With the bar at 50, a quarter of the width lies in the filled chunk and three quarters
        // in the unfilled groove.
        const QColor chunk = image.pixelColor(image.width() / 4, y);
        const QColor groove = image.pixelColor(3 * image.width() / 4, y);
        // Each sampled row must meet MIN_TEXT_CONTRAST; the message names the pixel's colour and
        // row to locate a failure.
        EXPECT_GE(gui::contrast_ratio(on_chunk, chunk), gui::MIN_TEXT_CONTRAST)
            << "filled " << chunk.name().toStdString() << " at " << y;
        EXPECT_GE(gui::contrast_ratio(on_empty, groove), gui::MIN_TEXT_CONTRAST)
            << "unfilled " << groove.name().toStdString() << " at " << y;
      }
    }
  }
}

// A filled part beside a failing phrase reads as work still going on, a full one as work that
// came through: every failing level empties the bar, whatever its fill, while the work's own
// progress comes back with the next phrase that is not failing.
TEST(WindowTest, FailingPhrasesLeaveTheBarEmptyWhateverItsFill) {
  // Every level is crossed with every fill, including 0 and 100, to show the emptying does not
  // depend on the value.
  for (int level : {gui::STATUS::NORMAL, gui::STATUS::SUCCESS, gui::STATUS::FAIL, gui::STATUS::ERROR,
                    gui::STATUS::WARNING}) {
    for (int fill : {0, 20, 50, 99, 100}) {
      SCOPED_TRACE(::testing::Message() << "level " << level << ", fill " << fill);
      Window w(false, Os::LINUX);
      // The fill is set before the phrase, so the phrase is what must empty it.
      w.set_progress_macro(fill);
      w.set_feedback("Invalid file", level);
      // Levels above SUCCESS empty the bar; the others keep the fill. Fill 99 with FAIL reads 0,
      // with SUCCESS 99.
      EXPECT_EQ(w.progress_bar->value(), level > gui::STATUS::SUCCESS ? 0 : fill);
    }
  }
  struct Case {
    const char* name;
    // Each step either sets a percentage or shows a phrase; -1 marks the unused half of the pair.
    std::vector<std::pair<int, int>> steps;  // (percent, -1) or (-1, level)
    int value;
  };
  const int FAIL = gui::STATUS::FAIL;
  const int ERROR = gui::STATUS::ERROR;
  const int NORMAL = gui::STATUS::NORMAL;
  // Traced: in "a retry goes on", 40 then FAIL gives 0, 60 is recorded while the failure stands,
  // and NORMAL brings 60 back; in the first case the later 100 stays hidden at 0 because no
  // non-failing phrase follows.
  const Case cases[] = {
      {"invalid file, then the analysis ends", {{20, -1}, {-1, FAIL}, {100, -1}}, 0},
      {"a failed flash half-way", {{50, -1}, {-1, ERROR}}, 0},
      {"a retry goes on", {{40, -1}, {-1, FAIL}, {60, -1}, {-1, NORMAL}}, 60},
      {"work goes on under a failing phrase", {{-1, FAIL}, {42, -1}}, 0},
      {"complete", {{20, -1}, {-1, NORMAL}, {100, -1}}, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Window w(false, Os::LINUX);
    // Steps run in order, so a percentage set under a failing phrase is held back until a later
    // non-failing phrase.
    for (const auto& [percent, level] : c.steps) {
      if (percent >= 0) w.set_progress_macro(percent);
      if (level >= 0) w.set_feedback("Invalid file", level);
    }
    // Only the final bar value is checked, after the whole sequence.
    EXPECT_EQ(w.progress_bar->value(), c.value);
  }
}

// Renders the window with its longest ERROR phrase and a device entry, saves a PNG, and checks the
// red is actually drawn.
TEST(WindowTest, ScreenshotOfTheLongestPhraseAndDeviceEntry) {
  Window w(false, Os::LINUX);
  // The login view and user fields are filled so the screenshot shows that part of the window in
  // use.
  w.login_widget->set_login_view();
  w.set_user_fields("Guest", "guest", -1);
  w.device_list->addItem("/dev/pts/0 | ZV-TX | SW0650-50v04");
  w.set_filepath("/cache/recent/SW0650-50v04.kpk");
  w.show();
  // The 40 is set before the ERROR phrase, which then empties the bar, as the failing-phrase test
  // requires.
  w.set_progress_macro(40);
  w.set_feedback("Device not responding; MCU 1 left in its bootloader", gui::STATUS::ERROR);
  QApplication::processEvents();
  // Checked before the image is saved, so a cut phrase fails here as well as being visible in the
  // file.
  expect_whole_on_one_line(w);
  const QImage image = w.grab().toImage();
  // Saved under the build directory; create_directories does nothing if the folder already exists.
  const auto folder = std::filesystem::path(REVOZIZ_BINARY_DIR) / "screenshots";
  std::filesystem::create_directories(folder);
  image.save(QString::fromStdString((folder / "window_offscreen_longest_phrase.png").string()), "PNG");
  // The failing phrase's red is drawn.
  EXPECT_GT(belvik::testing::pixels_near(image, QColor(WARNING_COLOUR), 40), 50);
}

// The device list and the window's minimum width fit the longest entry, whatever its port's
// name: with the window at its minimum, the list's text field still holds each entry whole.
TEST(WindowTest, DeviceListShowsItsEntriesWhole) {
  // Each entry, including the long by-path port and the "No connected devices" entry, must show
  // whole at the window's minimum width.
  Window w(false, Os::LINUX);
  w.show();
  const QStringList entries{"/dev/pts/0 | ZV-TX | SW0650-50v04", "/dev/ttyUSB10 | unknown family | SW0650-50v04",
                            "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0 | unknown family | SW0650-50v04",
                            "No connected devices"};
  for (const QString& entry : entries) w.device_list->addItem(entry);
  // Resizing to 1 by 1 is clamped to the minimum size, so the check runs at the narrowest window
  // allowed.
  w.resize(1, 1);  // clamped to the minimum
  // Applies the resize and layout before any entry is measured.
  QApplication::processEvents();
  for (int index = 0; index < entries.size(); ++index) {
    SCOPED_TRACE(entries[index].toStdString());
    // The combo box's field shows only the current entry, so each one is selected in turn before
    // it is checked.
    w.device_list->setCurrentIndex(index);
    expect_entry_whole(*w.device_list, entries[index]);
  }
}

// A FAIL phrase is logged at WARNING level, tagged "(failure)" and given a full stop.
TEST(WindowTest, StatusPhrasesAreLoggedAsSentences) {
  LogCapture log;
  Window w(false, Os::LINUX);
  w.set_feedback("Device not responding", gui::STATUS::FAIL);
  EXPECT_TRUE(log.has(lg::WARNING, "Status update (failure): Device not responding."));
}

// Suffix rules: only the lower-case accepted suffixes pass; ".KPK" is refused as unknown, while
// .hex and .mot get their own banned phrase.
TEST(WindowTest, FileChoiceChecksSuffixesAndKeepsThePreviousChoice) {
  struct Case {
    const char* path;
    bool accepted;
    const char* feedback;  // the FAIL phrase of a refusal
  };
  // Accepted: .blob, .settings, .kpk and .hestpack; a file without a suffix is unknown.
  const Case cases[] = {
      {"/data/a.blob", true, ""},
      {"/data/b.settings", true, ""},
      {"/data/SW0650-50v04.kpk", true, ""},
      {"/data/r.hestpack", true, ""},
      {"/data/SW0650-50v04.KPK", false, "Unknown file suffix"},
      {"/data/image.bin", false, "Unknown file suffix"},
      {"/data/noextension", false, "Unknown file suffix"},
      {"/data/image.hex", false, "Banned file suffix"},
      {"/data/image.mot", false, "Banned file suffix"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // A fresh capture per case, so the banned-suffix warning is checked against this case's
    // records only.
    LogCapture log;
    Window w(false, Os::LINUX);
    // The earlier choice is made before the spy exists, so its own signal is not counted.
    w.set_filepath("/before/previous.kpk");
    QSignalSpy selected(&w, &Window::signal_file_selected);
    // The path under test; on refusal the window must keep the earlier choice made above.
    w.set_filepath(c.path);
    if (c.accepted) {
      EXPECT_EQ(w.filepath(), c.path);
      // The field shows only the file name, while filepath() keeps the full path.
      EXPECT_EQ(w.file_field->text(), fs::path(c.path).filename().string().c_str());
      EXPECT_EQ(selected.count(), 1);
      continue;
    }
    // A refused file leaves both the kept path and the field's name unchanged, and emits no
    // selection signal.
    EXPECT_EQ(w.filepath(), "/before/previous.kpk");
    EXPECT_EQ(w.file_field->text(), "previous.kpk");
    EXPECT_EQ(selected.count(), 0);
    // The refusal phrase is shown at FAIL level, so without a prefix but in red.
    EXPECT_EQ(w.progress_bar->format(), c.feedback);
    EXPECT_EQ(bar_text_colour(w), QColor("#960000"));
    // The extra WARNING record about .mot and .hex appears for banned suffixes only, not for
    // unknown ones.
    const bool banned = std::string(c.feedback) == "Banned file suffix";
    EXPECT_EQ(log.has(lg::WARNING,
                      "Since Belvik v02pre21, .mot and .hex files can no longer be used. Please "
                      "use a .kpk file instead."),
              banned);
  }
  // An empty path emits nothing and shows no phrase, unlike a refused suffix.
  Window w(false, Os::LINUX);
  QSignalSpy selected(&w, &Window::signal_file_selected);
  w.set_filepath("");
  EXPECT_EQ(selected.count(), 0);
  EXPECT_TRUE(w.progress_bar->format().isEmpty());
}

// Clearing emits the deselection signal once and empties both the kept path and the field.
TEST(WindowTest, ClearingTheChoiceEmptiesFieldAndPath) {
  Window w(false, Os::LINUX);
  w.set_filepath("/data/SW0650-50v04.kpk");
  QSignalSpy deselected(&w, &Window::signal_file_deselected);
  w.action_clear->trigger();
  EXPECT_EQ(deselected.count(), 1);
  EXPECT_TRUE(w.filepath().isEmpty());
  EXPECT_TRUE(w.file_field->text().isEmpty());
}

// Sends a drag-enter and then a drop carrying one URL; the enter event must be accepted, since a
// refused enter means no real drop would follow.
void drop(Window& w, const QUrl& url) {
  // Both events are stack objects; the data is deleted after both have been sent.
  auto* data = new QMimeData;
  data->setUrls({url});
  QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&w, &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent event(QPointF(5, 5), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&w, &event);
  delete data;
}

// On Windows the URL's path "/C:/dir/..." loses the slash before the drive; the Linux window keeps
// a path containing a colon as it is.
TEST(WindowTest, DropsChooseTheFirstUrlsPathWithWindowsDriveRule) {
  Window windows(false, Os::WINDOWS);
  drop(windows, QUrl("file:///C:/dir/SW0650-50v04.kpk"));
  EXPECT_EQ(windows.filepath(), "C:/dir/SW0650-50v04.kpk");
  EXPECT_EQ(windows.file_field->text(), "SW0650-50v04.kpk");

  Window linux_window(false, Os::LINUX);
  drop(linux_window, QUrl::fromLocalFile("/home/u/with:colon/SW0650-50v04.kpk"));
  EXPECT_EQ(linux_window.filepath(), "/home/u/with:colon/SW0650-50v04.kpk");
  // Drops are accepted by default in a window whose file field is enabled.
  EXPECT_TRUE(linux_window.acceptDrops());
}

// strip_before_drive removes the leading slash on Windows only; file_name_of splits on backslashes
// only on Windows, so on Linux "b\c.kpk" is one name.
TEST(WindowTest, PathRulesOfEachSystem) {
  EXPECT_EQ(strip_before_drive(Os::WINDOWS, "/C:/a/b.kpk"), "C:/a/b.kpk");
  EXPECT_EQ(strip_before_drive(Os::WINDOWS, "C:/a/b.kpk"), "C:/a/b.kpk");
  EXPECT_EQ(strip_before_drive(Os::LINUX, "/C:/a/b.kpk"), "/C:/a/b.kpk");
  EXPECT_EQ(file_name_of(Os::WINDOWS, "C:\\a\\b.kpk"), "b.kpk");
  EXPECT_EQ(file_name_of(Os::LINUX, "/a/b\\c.kpk"), "b\\c.kpk");
  // On Windows lies_inside ignores case and mixes both separators; the Linux check right after is
  // case-sensitive.
  EXPECT_TRUE(lies_inside(Os::WINDOWS, "C:\\Users\\U\\Flashable\\recent\\x.kpk", "C:/Users/u/flashable"));
  EXPECT_FALSE(lies_inside(Os::LINUX, "/home/u/Flashable/x.kpk", "/home/u/flashable"));
  // ".." is resolved and a trailing slash on the folder is allowed, so this path lies inside.
  EXPECT_TRUE(lies_inside(Os::LINUX, "/home/u/flashable/../flashable/recent/x.kpk", "/home/u/flashable/"));
  // A sibling whose name only starts with the folder's name is not inside, and the folder itself
  // is not inside itself.
  EXPECT_FALSE(lies_inside(Os::LINUX, "/home/u/flashable-other/x.kpk", "/home/u/flashable"));
  EXPECT_FALSE(lies_inside(Os::LINUX, "/home/u/flashable", "/home/u/flashable"));
}

// Browsing copies a file into the recent cache only when it lies outside it; the kept path stays
// the chosen one in every case.
TEST(WindowTest, BrowsingCopiesFilesFromOutsideTheCacheIntoRecent) {
  const fs::path recent = revoziz::user_platform::recent_cache_folder();
  const fs::path outside = belvik::testing::test_home() / "downloads";
  fs::create_directories(outside);
  fs::create_directories(recent);
  // The two files hold different words, so the copy can be identified by its contents.
  std::ofstream(outside / "SW0650-50v04.kpk") << "outside";
  std::ofstream(recent / "SW0650-51v02.kpk") << "inside";

  struct Case {
    Os os;
    QString chosen;
    // An empty path means no copy is expected for that case.
    fs::path copy;  // empty: nothing copied
  };
  // The inside file is also offered with backslashes to the Windows window, whose path check
  // accepts either separator.
  const QString inside_posix = QString::fromStdString((recent / "SW0650-51v02.kpk").string());
  QString inside_backslashes = inside_posix;
  inside_backslashes.replace('/', '\\');
  const Case cases[] = {
      {Os::LINUX, QString::fromStdString((outside / "SW0650-50v04.kpk").string()),
       recent / "SW0650-50v04.kpk"},
      {Os::LINUX, inside_posix, {}},
      {Os::WINDOWS, inside_backslashes, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen.toStdString());
    // The copy from an earlier case is removed so each case counts from the same folder.
    fs::remove(recent / "SW0650-50v04.kpk");
    // The number of entries before browsing; a copy shows up as exactly one more.
    const auto before = std::distance(fs::directory_iterator(recent), fs::directory_iterator());
    Window w(false, c.os);
    QString filter;
    // choose_file is replaced so the browse action gets a path without a dialog; the lambda also
    // checks the parent passed and records the filter.
    w.choose_file = [&](QWidget* parent, const QString& f) {
      EXPECT_EQ(parent, &w);
      filter = f;
      return c.chosen;
    };
    w.action_browse->trigger();
    // The filter lists the four accepted suffixes in the window's order.
    EXPECT_EQ(filter, "*.blob | *.settings | *.kpk | *.hestpack");
    EXPECT_EQ(w.filepath(), c.chosen);  // the chosen path, not the copy
    // Counted again after the browse to see whether a copy was made.
    const auto after = std::distance(fs::directory_iterator(recent), fs::directory_iterator());
    if (c.copy.empty()) {
      EXPECT_EQ(after, before);
    } else {
      EXPECT_EQ(after, before + 1);
      // Reads the first word of the copy to confirm it came from the outside file.
      std::ifstream in(c.copy);
      std::string text;
      in >> text;
      EXPECT_EQ(text, "outside");
    }
  }
  // An empty return from choose_file is logged at DEBUG and leaves no path chosen.
  LogCapture log;
  Window w(false, Os::LINUX);
  w.choose_file = [](QWidget*, const QString&) { return QString(); };
  w.action_browse->trigger();
  EXPECT_TRUE(log.has(lg::DEBUG, "No file selected in QFileDialog."));
  EXPECT_TRUE(w.filepath().isEmpty());
}

// Each case names an action and its button through member pointers, so one loop checks all nine
// pairs.
TEST(WindowTest, ActionsCarryTheirTextsTipsAndMirrors) {
  struct Case {
    QAction* Window::*action;
    gui::widgets::ActionButton* Window::*button;
    const char* text;
    const char* tip;
    bool checkable;
  };
  // Texts carry '&' mnemonics where shortcuts apply; only Advanced and Log are checkable.
  const Case cases[] = {
      {&Window::action_advanced, &Window::button_advanced, "&Advanced",
       "Toggle advanced file selection pane", true},
      {&Window::action_wizard, &Window::button_wizard, "Run wizard", "Recommend a file in local cache", false},
      {&Window::action_open_cache, &Window::button_open_cache, "Open cache",
       "Navigate to local cache of KPKs", false},
      {&Window::action_browse, &Window::button_browse, "Browse", "Open a dialogue to select a local file", false},
      {&Window::action_clear, &Window::button_clear, "Clear selection", "Select no file", false},
      {&Window::action_scan, &Window::button_scan, "&Scan", "Scan ports for connected devices", false},
      {&Window::action_analyze, &Window::button_analyze, "&Analyze", "Analyze device and/or file", false},
      {&Window::action_flash, &Window::button_flash, "&Flash",
       "Flash the current file to the selected device", false},
      {&Window::action_log, &Window::button_log, "&Log", "Toggle log pane", true},
  };
  // Built with the advanced features on, so the Advanced action has a button to check.
  Window w(true, Os::LINUX);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Dereferences the member pointer on this window to reach the action.
    QAction* action = w.*c.action;
    EXPECT_EQ(action->text(), c.text);
    EXPECT_EQ(action->toolTip(), c.tip);
    // The status tip repeats the tooltip exactly.
    EXPECT_EQ(action->statusTip(), c.tip);
    EXPECT_EQ(action->isCheckable(), c.checkable);
    auto* button = w.*c.button;
    ASSERT_NE(button, nullptr);
    // Each button is bound to its action, shows the same text and is auto-default.
    EXPECT_EQ(button->action(), action);
    EXPECT_EQ(button->text(), c.text);
    EXPECT_TRUE(button->autoDefault());
  }
  // Without the advanced features there is no Advanced button and no file pane in the window.
  Window plain(false, Os::LINUX);
  // Without the advanced features the Advanced button is never created, so its member is null.
  EXPECT_EQ(plain.button_advanced, nullptr);
  plain.show();
  EXPECT_FALSE(plain.file_pane->isVisible());
  // The title is left empty or set to the application name.
  EXPECT_TRUE(plain.windowTitle().isEmpty() || plain.windowTitle() == QApplication::applicationName());
}

// Checks which request signals the actions emit and that the flash and analyze arguments follow
// the checkboxes at trigger time.
TEST(WindowTest, ActionsEmitTheirRequestsWithTheBoxes) {
  Window w(true, Os::LINUX);
  QSignalSpy flash(&w, &Window::do_flash_);
  QSignalSpy analyze(&w, &Window::do_analyze_);
  QSignalSpy scan(&w, &Window::do_scan_);
  QSignalSpy recommend(&w, &Window::signal_recommend);
  w.set_filepath("/data/SW0650-50v04.kpk");
  // Reset off and overwrite on when flash fires, so argument 1 reads false and argument 2 true.
  w.box_reset->setChecked(false);
  w.box_overwrite->setChecked(true);
  w.action_flash->trigger();
  // Reset is turned on before analyze, so analyze's argument 1 reads true.
  w.box_reset->setChecked(true);
  w.action_analyze->trigger();
  w.action_scan->trigger();
  w.action_wizard->trigger();
  ASSERT_EQ(flash.count(), 1);
  EXPECT_EQ(flash.at(0).at(0).toString(), "/data/SW0650-50v04.kpk");
  EXPECT_FALSE(flash.at(0).at(1).toBool());
  EXPECT_TRUE(flash.at(0).at(2).toBool());
  ASSERT_EQ(analyze.count(), 1);
  EXPECT_TRUE(analyze.at(0).at(1).toBool());
  EXPECT_EQ(scan.count(), 1);
  EXPECT_EQ(recommend.count(), 1);

  // Adding the first item makes it current (0), setCurrentIndex moves to 1 and clear drops to -1;
  // the second addItem changes nothing, so three emissions.
  QSignalSpy index(&w, &Window::device_index_);
  w.device_list->addItem("/dev/ttyUSB0 | YX-TX | SW0650-50v04");
  w.device_list->addItem("/dev/ttyUSB1 | YX-TX | SW0650-50v04");
  w.device_list->setCurrentIndex(1);
  w.device_list->clear();
  ASSERT_EQ(index.count(), 3);
  EXPECT_EQ(index.at(0).at(0).toInt(), 0);
  EXPECT_EQ(index.at(1).at(0).toInt(), 1);
  EXPECT_EQ(index.at(2).at(0).toInt(), -1);

  std::filesystem::path opened;
  // open_folder is replaced to record the folder instead of opening it; the cache action passes
  // flashable_cache().
  w.open_folder = [&](const std::filesystem::path& folder) { opened = folder; };
  w.action_open_cache->trigger();
  EXPECT_EQ(opened, revoziz::user_platform::flashable_cache());
}

// After loading the state both panes are hidden; each action toggles its pane, and Advanced
// toggles back.
TEST(WindowTest, TogglesShowTheLogAndFilePanes) {
  Window w(true, Os::LINUX);
  w.show();
  w.load_state();
  EXPECT_FALSE(w.log_view->isVisible());
  EXPECT_FALSE(w.file_pane->isVisible());
  w.action_log->trigger();
  EXPECT_TRUE(w.log_view->isVisible());
  w.action_advanced->trigger();
  EXPECT_TRUE(w.file_pane->isVisible());
  w.action_advanced->trigger();
  EXPECT_FALSE(w.file_pane->isVisible());
}

// On Windows every push button is at least 12 STD_SIZE units wide; on Linux the Scan button is
// narrower, so the rule is per system.
TEST(WindowTest, WindowsButtonsAreAtLeastTwelveUnitsWide) {
  Window windows(true, Os::WINDOWS);
  for (QPushButton* button : windows.findChildren<QPushButton*>())
    EXPECT_GE(button->minimumWidth(), 12 * gui::STD_SIZE) << button->objectName().toStdString();
  Window linux_window(true, Os::LINUX);
  EXPECT_LT(linux_window.button_scan->minimumWidth(), 12 * gui::STD_SIZE);
}

// A plan with one offer per payload type given, and the event of a bid on each.
struct Schedule {
  // One plan shared by every event, so each bid's offer_index points into the same offer list.
  std::shared_ptr<revoziz::flashing::plan::FilePlan> plan =
      std::make_shared<revoziz::flashing::plan::FilePlan>();
  std::vector<revoziz::flashing::schedule::EventRow> rows;

  // Appends an offer of the given type and a row whose event bids on that offer for the given MCU.
  void add(PayloadType type, int mcu, const std::string& action) {
    revoziz::flashing::plan::Offer offer;
    offer.payload_type = type;
    plan->offers.push_back(offer);
    revoziz::flashing::bid::Report report;
    report.plan = plan;
    revoziz::flashing::bid::Bid bid;
    bid.payload_type = type;
    bid.mcu_ordinal = mcu;
    // The index of the offer just pushed, so each bid refers to its own offer.
    bid.offer_index = plan->offers.size() - 1;
    auto event = std::make_shared<revoziz::flashing::event::GenericEvent>(report, bid);
    // Row columns in order: event, MCU text, the two version strings, and the action phrase.
    rows.push_back({event, std::to_string(mcu), "SW0650-50v03", "SW0650-50v04", action});
  }
};

// The table always keeps one trailing empty row, so data rows are one less than the row count.
int data_rows(const Window& w) { return w.table->rowCount() - 1; }

// A fresh table has one trailing row, four columns, an em dash header, no vertical header and no
// selection.
TEST(WindowTest, ScheduleTableKeepsItsTrailingRowAndItsHeaders) {
  Window w(false, Os::LINUX);
  EXPECT_EQ(w.table->rowCount(), 1);
  EXPECT_EQ(w.table->columnCount(), 4);
  EXPECT_EQ(w.table->horizontalHeaderItem(2)->text(), "\u2014");
  EXPECT_FALSE(w.table->verticalHeader()->isVisible());
  EXPECT_EQ(w.table->selectionMode(), QAbstractItemView::NoSelection);

  const revoziz::id::SoftwareInfo info(revoziz::id::KVID::from_str("SW0650-50v04"));
  // The no-file analysis shows one row per MCU with its software info, marks column 3's header
  // with an em dash, and keeps the trailing row after the data.
  w.show_analysis_nofile({{"1 (main)", info}, {"2", info}});
  EXPECT_EQ(w.table->horizontalHeaderItem(3)->text(), "\u2014");
  ASSERT_EQ(data_rows(w), 2);
  EXPECT_EQ(w.table->item(0, 0)->text(), "1 (main)");
  EXPECT_EQ(w.table->item(1, 1)->text(), QString::fromStdString(info.str()));
  EXPECT_EQ(w.table->item(2, 0)->text(), "");  // the trailing empty row
  EXPECT_FALSE(w.table->item(0, 0)->flags() & Qt::ItemIsEditable);

  // Clearing leaves only the trailing row, which stays empty and not editable.
  w.clear_table_contents();
  EXPECT_EQ(w.table->rowCount(), 1);
  EXPECT_EQ(w.table->item(0, 0)->text(), "");
  EXPECT_FALSE(w.table->item(0, 3)->flags() & Qt::ItemIsEditable);

  Schedule s;
  s.add(PayloadType::FIRMWARE, 1, "Upgrade firmware");
  s.add(PayloadType::ASSETS, 2, "Write assets");
  // A file analysis renames headers 2 and 3; column 2 shows the row's second version string and
  // column 3 its action.
  w.show_analysis_file(s.rows);
  EXPECT_EQ(w.table->horizontalHeaderItem(2)->text(), "On file");
  EXPECT_EQ(w.table->horizontalHeaderItem(3)->text(), "Scheduled action");
  ASSERT_EQ(data_rows(w), 2);
  EXPECT_EQ(w.table->item(1, 3)->text(), "Write assets");
  EXPECT_EQ(w.table->item(1, 2)->text(), "SW0650-50v04");

  // The divider row goes after the existing data rows: bold text and an icon in column 0, a fixed
  // phrase in column 1 spanning three columns, and the trailing row after it.
  w.divide_table_contents("Retry 1");
  ASSERT_EQ(data_rows(w), 3);
  EXPECT_EQ(w.table->item(2, 0)->text(), "Retry 1");
  EXPECT_TRUE(w.table->item(2, 0)->font().bold());
  EXPECT_FALSE(w.table->item(2, 0)->icon().isNull());
  EXPECT_EQ(w.table->item(2, 1)->text(), "More action(s) required");
  EXPECT_EQ(w.table->columnSpan(2, 1), 3);
  EXPECT_EQ(w.table->item(3, 0)->text(), "");
}

// Progress for a payload and MCU goes to the action cell of the newest row noted for that key.
TEST(WindowTest, ProgressCellsFollowTheNewestRowOfTheirPayload) {
  LogCapture log;
  Window w(false, Os::LINUX);
  Schedule first;
  first.add(PayloadType::FIRMWARE, 1, "Upgrade firmware");
  first.add(PayloadType::ASSETS, 2, "Write assets");
  w.show_analysis_file(first.rows);
  // The firmware row's action cell gets 40 under PROGRESS_ROLE; the assets row's cell has no such
  // data.
  w.set_progress_micro(PayloadType::FIRMWARE, 1, StepType::BODY, 40);
  EXPECT_EQ(w.table->item(0, 3)->data(PROGRESS_ROLE).toInt(), 40);
  EXPECT_FALSE(w.table->item(1, 3)->data(PROGRESS_ROLE).isValid());

  // A retry's rows replace the notes of the same keys.
  w.divide_table_contents("Retry 1");
  Schedule second;
  second.add(PayloadType::FIRMWARE, 1, "Upgrade firmware");
  w.show_analysis_file(second.rows);
  w.set_progress_micro(PayloadType::FIRMWARE, 1, StepType::VERIFY, 70);
  // The new value goes to row 3; row 0 keeps its earlier 40.
  EXPECT_EQ(w.table->item(3, 3)->data(PROGRESS_ROLE).toInt(), 70);
  EXPECT_EQ(w.table->item(0, 3)->data(PROGRESS_ROLE).toInt(), 40);
  // The notes are keyed by payload type and MCU ordinal and keep the row's action label.
  EXPECT_EQ(w.progress_notes().at({PayloadType::FIRMWARE, 1}).label, "Upgrade firmware");

  // Ordinal 0 stands for no MCU; nothing is noted under it here.
  w.set_progress_micro(PayloadType::FIRMWARE, 0, StepType::BODY, 10);
  EXPECT_TRUE(log.has(lg::ERROR, "Unable to track detailed progress: No memo."));
  EXPECT_TRUE(log.has(lg::DEBUG, "No tracker registered for FIRMWARE, 0."));

  // The notes outlive a cleared table; a note whose cell is gone is refused.
  w.clear_table_contents();
  w.set_progress_micro(PayloadType::ASSETS, 2, StepType::BODY, 10);
  EXPECT_TRUE(log.has(lg::ERROR, "Unable to track detailed progress: No table cell."));
  EXPECT_TRUE(log.has(lg::DEBUG, "No cell at 1, 3."));
}

// A window that analysed a file on the first of two devices: rows, "Analysis complete", a
// full bar.
struct Analysed {
  // The window side of an analysis is replayed by hand: two devices, a file, the analyze request,
  // then the phrases, one row and a full bar.
  Analysed() {
    w.device_list->addItem("/dev/pts/0 | ZV-TX | SW0650-50v04");
    w.device_list->addItem("/dev/pts/1 | ZV-TX | SW0650-51v04");
    w.set_filepath("/data/SW0650-50v05.kpk");
    w.action_analyze->trigger();
    w.set_feedback("Refreshing connection", gui::STATUS::NORMAL);
    w.clear_table_contents();
    s.add(PayloadType::FIRMWARE, 1, "Write new firmware");
    w.show_analysis_file(s.rows);
    w.set_feedback("Analysis complete", gui::STATUS::NORMAL);
    w.set_progress_macro(100);
  }
  // Cleared means no data rows, an empty phrase and an empty bar, all three together.
  bool cleared() const {
    return data_rows(w) == 0 && w.progress_bar->format().isEmpty() && w.progress_bar->value() == 0;
  }
  // Members are set up before the constructor body runs, so both the window and the schedule exist
  // when it uses them.
  Window w{false, Os::LINUX};
  Schedule s;
};

// Choosing another file, clearing it, activating another device or scanning clears the table and
// phrase; the other changes keep them.
TEST(WindowTest, AChangeOfFileOrDeviceClearsTheTableAndThePhrase) {
  struct Case {
    const char* name;
    std::function<void(Window&)> change;
    bool clears;
  };
  const Case cases[] = {
      {"another file", [](Window& w) { w.set_filepath("/data/SW0650-51v05.kpk"); }, true},
      {"no file", [](Window& w) { w.action_clear->trigger(); }, true},
      {"another device", [](Window& w) { Q_EMIT w.device_list->activated(1); }, true},
      {"a scan", [](Window& w) { w.action_scan->trigger(); }, true},
      {"the same device again", [](Window& w) { Q_EMIT w.device_list->activated(0); }, false},
      {"a refused file", [](Window& w) { w.set_filepath("/data/image.bin"); }, false},
      // The list refilled after a flash, the device still current.
      {"the list refilled",
       [](Window& w) {
         // Clearing and refilling passes the current index through -1 and back to 0, yet the table
         // and phrase must stay.
         w.device_list->clear();
         w.device_list->addItem("/dev/pts/0 | ZV-TX | SW0650-50v05");
         w.device_list->addItem("/dev/pts/1 | ZV-TX | SW0650-51v04");
         w.device_list->setCurrentIndex(0);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Analysed a;
    // The replayed analysis must have left exactly one data row before the change.
    ASSERT_EQ(data_rows(a.w), 1);
    c.change(a.w);
    if (c.clears) {
      EXPECT_TRUE(a.cleared());
      // Only the trailing empty row remains after a clearing change.
      EXPECT_EQ(a.w.table->item(0, 0)->text(), "");
    } else {
      EXPECT_EQ(data_rows(a.w), 1);
      EXPECT_FALSE(a.w.progress_bar->format().isEmpty());
    }
  }
  // Phrases that no request about the choice made stay: the scan's, at start-up.
  Window w(false, Os::LINUX);
  // A scan phrase set before any file choice stays when a file is then chosen.
  w.set_feedback("Scan completed", gui::STATUS::NORMAL);
  w.set_filepath("/data/SW0650-50v05.kpk");
  EXPECT_EQ(w.progress_bar->format(), "Scan completed");
}

// With the file field disabled the drag-enter is refused and the drop sets no path.
TEST(WindowTest, DropsAreRefusedWhileTheFileFieldIsLocked) {
  Window w(false, Os::LINUX);
  w.file_field->setEnabled(false);
  auto* data = new QMimeData;
  data->setUrls({QUrl::fromLocalFile("/data/SW0650-50v04.kpk")});
  QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&w, &enter);
  EXPECT_FALSE(enter.isAccepted());
  QDropEvent event(QPointF(5, 5), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&w, &event);
  EXPECT_TRUE(w.filepath().isEmpty());
  delete data;
}

// A report whose plan carries only a path, enough for the wizard to name and choose the file.
revoziz::flashing::bid::Report report_for(const std::string& path) {
  auto plan = std::make_shared<revoziz::flashing::plan::FilePlan>();
  plan->path = path;
  revoziz::flashing::bid::Report report;
  report.plan = plan;
  return report;
}

// Searches one level of children for exact text; returns null when none matches.
QStandardItem* child(QStandardItem* item, const QString& text) {
  for (int row = 0; row < item->rowCount(); ++row)
    if (item->child(row)->text() == text) return item->child(row);
  return nullptr;
}

// Two tiers give two options; the tier-2 file is chosen and the tier-8 one is shown in red under a
// warning.
TEST(WindowTest, WizardOptionsWarnAboveTheSafeTierAndChooseTheStrongOne) {
  Window w(true, Os::LINUX);
  w.resize(1200, 800);
  w.show();
  // Advanced is checked so the file pane holding the option tree is visible.
  w.action_advanced->setChecked(true);
  revoziz::flashing::tiers::Tiers tiers;
  // Tier 2 and tier 8 each hold one file, so the header counts two options.
  tiers[2] = {report_for("/cache/recent/SW0650-50v04.kpk")};
  tiers[8] = {report_for("/cache/recent/SW0650-50v09.kpk")};
  w.set_wizoptions({}, tiers);

  EXPECT_EQ(w.wizoptions->horizontalHeaderItem(0)->text(), "Wizard has 2 option(s) for your device");
  EXPECT_FALSE(w.option_tree->header()->isHidden());
  ASSERT_EQ(w.wizoptions->rowCount(), 2);
  QStandardItem* safe = w.wizoptions->item(0);
  QStandardItem* risky = w.wizoptions->item(1);
  EXPECT_EQ(safe->text(), "Earlier specific recommendation");
  EXPECT_EQ(risky->text(), "Limited compatibility");
  EXPECT_NE(safe->foreground().color(), QColor("#960000"));
  EXPECT_EQ(risky->foreground().color(), QColor("#960000"));
  EXPECT_EQ(risky->child(0)->text(), "WARNING: Options on this tier may disable your device");
  EXPECT_FALSE(risky->child(0)->icon().isNull());
  QStandardItem* risky_option = child(risky, "SW0650-50v09.kpk");
  ASSERT_NE(risky_option, nullptr);
  EXPECT_EQ(risky_option->foreground().color(), QColor("#960000"));
  QStandardItem* option = child(safe, "SW0650-50v04.kpk");
  ASSERT_NE(option, nullptr);
  ASSERT_NE(child(option, "Expected effects"), nullptr);
  // The option's second child is the selector cell: empty text and a tooltip, with a button added
  // once it is expanded.
  QStandardItem* selector = option->child(1);
  EXPECT_TRUE(selector->text().isEmpty());
  EXPECT_EQ(selector->toolTip(), "Select this file for flashing");
  // None of the tier, option or selector items can be edited or selected.
  for (QStandardItem* item : {safe, risky, option, selector})
    EXPECT_EQ(item->flags() & (Qt::ItemIsEditable | Qt::ItemIsSelectable), Qt::ItemFlags());

  // Tier 2 is within the recommendation limit: its file is chosen.
  EXPECT_EQ(w.filepath(), "/cache/recent/SW0650-50v04.kpk");
  // The automatic choice also shows this phrase in the bar.
  EXPECT_EQ(w.progress_bar->format(), "Source file selected by wizard");

  // The risky option's own button chooses its file.
  w.option_tree->expandAll();
  QApplication::processEvents();
  // The selector is the risky option's child with empty text; its index widget holds the named
  // button.
  QWidget* editor = w.option_tree->indexWidget(child(risky_option, "")->index());
  ASSERT_NE(editor, nullptr);
  auto* button = editor->findChild<QPushButton*>("select_this_file");
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->text(), "Select this file");
  // The delegate gives the selector cell a size hint of 100 by 31.
  EXPECT_EQ(w.option_tree->itemDelegate()->sizeHint({}, child(risky_option, "")->index()), QSize(100, 31));
  save_screenshot(w, "window_offscreen_wizard");
  // Clicking chooses the tier-8 file, overriding the automatic choice.
  button->click();
  EXPECT_EQ(w.filepath(), "/cache/recent/SW0650-50v09.kpk");

  // Only risky tiers: nothing is chosen.
  Window other(true, Os::LINUX);
  revoziz::flashing::tiers::Tiers unsafe;
  unsafe[9] = {report_for("/cache/recent/SW0650-50v09.kpk")};
  // With only tier 9 nothing is chosen and the red "No source file" phrase is shown.
  other.set_wizoptions({}, unsafe);
  EXPECT_TRUE(other.filepath().isEmpty());
  EXPECT_EQ(other.progress_bar->format(), "No source file selected by wizard");
  EXPECT_EQ(bar_text_colour(other), QColor("#960000"));
}

// The placeholder replaces the options with one grey item that cannot be edited or selected, and
// hides the header.
TEST(WindowTest, WizardPlaceholderIsOneGreyItem) {
  Window w(true, Os::LINUX);
  w.set_wizoptions({}, {{2, {report_for("/c/SW0650-50v04.kpk")}}});
  w.set_wizard_placeholder();
  EXPECT_TRUE(w.option_tree->header()->isHidden());
  ASSERT_EQ(w.wizoptions->rowCount(), 1);
  QStandardItem* item = w.wizoptions->item(0);
  EXPECT_EQ(item->text(), "Click \u201cRun wizard\u201d to populate this area");
  EXPECT_EQ(item->foreground().color(), QColor(Qt::gray));
  EXPECT_EQ(item->flags() & (Qt::ItemIsEditable | Qt::ItemIsSelectable), Qt::ItemFlags());
}

TEST(WindowTest, StateComesBackAfterACloseAndARestart) {
  // The window's settings group is removed first, so the first window starts from defaults.
  QSettings(QSettings::NativeFormat, QSettings::UserScope, "korvant").remove("belvik");
  QRect geometry;
  {
    Window w(true, Os::LINUX);
    w.show();
    // Defaults after loading: log hidden and the standard font size.
    w.load_state();
    EXPECT_FALSE(w.log_view->isVisible());
    EXPECT_EQ(w.font_editor->size(), gui::STD_FONT.pointSize());
    // Log shown, geometry and font size changed, so each has a non-default value to save.
    w.action_log->trigger();
    w.setGeometry(40, 50, 900, 640);
    QApplication::processEvents();
    geometry = w.geometry();
    w.font_editor->set_size(12);
    QSignalSpy closed(&w, &Window::closed_);
    // Closing writes the state and emits closed_ once.
    w.close();
    EXPECT_EQ(closed.count(), 1);
  }
  QSettings settings(QSettings::NativeFormat, QSettings::UserScope, "korvant");
  settings.beginGroup("belvik");
  // Visibility is stored as 1 or 0, the font size as its number and the geometry as bytes.
  EXPECT_EQ(settings.value("log_visible").toInt(), 1);
  EXPECT_EQ(settings.value("file_pane_visible").toInt(), 0);
  EXPECT_EQ(settings.value("log_font_size").toInt(), 12);
  EXPECT_FALSE(settings.value("geometry").toByteArray().isEmpty());

  // A new window loading the state shows the log with its action checked and applies size 12 to
  // the editor and tree.
  Window again(true, Os::LINUX);
  again.show();
  again.load_state();
  EXPECT_TRUE(again.log_view->isVisible());
  EXPECT_TRUE(again.action_log->isChecked());
  EXPECT_EQ(again.font_editor->size(), 12);
  EXPECT_EQ(again.option_tree->font().pointSize(), 12);
  // Only the size is compared; the position is not checked.
  EXPECT_EQ(again.geometry().size(), geometry.size());
}

// A close during a flash waits for its end. A flash that ends on a failing phrase keeps the
// window open with that phrase and its table, the controls usable again and the status bar
// saying why, until the next close or request; one that comes through closes the window.
TEST(WindowTest, AWindowClosedDuringAFlashStaysWhenTheFlashFails) {
  // The phrase's level at the flash's end decides: NORMAL closes the window, ERROR and FAIL keep
  // it open.
  struct Case {
    const char* phrase;
    int level;
    bool closes;
  };
  const Case cases[] = {{"Flashing complete", gui::STATUS::NORMAL, true},
                        {"Flashing not complete", gui::STATUS::ERROR, false},
                        {"Device not responding", gui::STATUS::FAIL, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phrase);
    Window w(false, Os::LINUX);
    w.show();
    QSignalSpy closed(&w, &Window::closed_);
    w.set_filepath("/data/SW0650-50v05.kpk");
    // During a flash close() returns false, marks the window to close afterwards and disables the
    // central widget.
    w.request_flash();
    EXPECT_FALSE(w.close());
    ASSERT_TRUE(w.closing_after_flash());
    EXPECT_FALSE(w.centralWidget()->isEnabled());
    Schedule s;
    s.add(PayloadType::FIRMWARE, 1, "Write new firmware");
    w.show_analysis_file(s.rows);
    w.set_progress_macro(50);
    w.set_feedback(c.phrase, c.level);
    // Captured before the flash ends, to show that ending keeps the phrase as it stood.
    const QString shown = w.progress_bar->format();
    // Ending the flash either completes the pending close or cancels it, depending on the phrase.
    w.flash_request_ended();
    EXPECT_EQ(closed.count(), c.closes ? 1 : 0);
    EXPECT_EQ(w.isVisible(), !c.closes);
    if (c.closes) continue;
    // On staying, the pending close is cancelled, the note is shown and controls and drops work
    // again.
    EXPECT_FALSE(w.closing_after_flash());
    ASSERT_NE(w.closing_note, nullptr);
    EXPECT_EQ(w.closing_note->text(), STAYED_NOTE);
    EXPECT_TRUE(w.closing_note->isVisible());
    EXPECT_TRUE(w.centralWidget()->isEnabled());
    EXPECT_TRUE(w.acceptDrops());
    EXPECT_EQ(w.progress_bar->format(), shown);
    EXPECT_EQ(data_rows(w), 1);
    // The next request takes the note away; the next close closes.
    w.action_analyze->trigger();
    EXPECT_FALSE(w.closing_note->isVisible());
    EXPECT_TRUE(w.close());
    EXPECT_EQ(closed.count(), 1);
  }
}

// Ctrl+Plus and Ctrl+Minus step the log and tree font by one point, Ctrl+0 restores the standard
// size, and Quit closes.
TEST(WindowTest, KeySequencesResizeTheLogAndTreeFontsAndQuitCloses) {
  Window w(true, Os::LINUX);
  w.show();
  // Key clicks reach shortcuts only in the active window, so the test waits for activation.
  w.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  // From 10, one Plus gives 11 and two Minus give 9.
  w.font_editor->set_size(10);
  QTest::keyClick(&w, Qt::Key_Plus, Qt::ControlModifier);
  EXPECT_EQ(w.log_view->font().pointSize(), 11);
  EXPECT_EQ(w.option_tree->font().pointSize(), 11);
  QTest::keyClick(&w, Qt::Key_Minus, Qt::ControlModifier);
  QTest::keyClick(&w, Qt::Key_Minus, Qt::ControlModifier);
  EXPECT_EQ(w.log_view->font().pointSize(), 9);
  QTest::keyClick(&w, Qt::Key_0, Qt::ControlModifier);
  EXPECT_EQ(w.log_view->font().pointSize(), gui::STD_FONT.pointSize());
  QSignalSpy closed(&w, &Window::closed_);
  // The platform's Quit sequence can be empty, so Ctrl+Q is used then.
  QKeySequence quit(QKeySequence::Quit);
  QTest::keySequence(&w, quit.isEmpty() ? QKeySequence("Ctrl+Q") : quit);
  EXPECT_EQ(closed.count(), 1);
  EXPECT_FALSE(w.isVisible());
}

// Renders a table with progress cells at 1100 by 700, saves a PNG, and checks the title header and
// its version button.
TEST(WindowTest, ScreenshotOfATableWithProgressCells) {
  Window w(false, Os::LINUX);
  w.resize(1100, 700);
  w.login_widget->set_login_view();
  w.set_user_fields("Guest", "guest", -1);
  w.device_list->addItem("/dev/pts/3 | YX-TX | SW0650-50v03");
  w.set_filepath("/cache/recent/SW0650-50v04.kpk");
  Schedule s;
  s.add(PayloadType::FIRMWARE, 1, "Upgrade firmware");
  s.add(PayloadType::ASSETS, 2, "Write assets");
  s.add(PayloadType::SETTINGS, 1, "Write settings");
  w.show_analysis_file(s.rows);
  // Firmware's cell full, assets at 45 and settings with no progress, so the image shows each
  // state.
  w.set_progress_micro(PayloadType::FIRMWARE, 1, StepType::BODY, 100);
  w.set_progress_micro(PayloadType::ASSETS, 2, StepType::BODY, 45);
  w.set_progress_macro(60);
  w.set_feedback("Writing assets", gui::STATUS::NORMAL);
  w.log_view->append("2026-12-16 14:00:00 Status update: Writing assets.");
  w.show();
  // The size is set again once shown, so the grab is taken at 1100 by 700.
  w.resize(1100, 700);
  QApplication::processEvents();
  const QImage image = w.grab().toImage();
  const auto folder = std::filesystem::path(REVOZIZ_BINARY_DIR) / "screenshots";
  std::filesystem::create_directories(folder);
  image.save(QString::fromStdString((folder / "window_offscreen_table.png").string()), "PNG");
  // The title's dark header is drawn, and the version opens the change log.
  EXPECT_GT(belvik::testing::pixels_near(image, QColor("#303035"), 8), 1000);
  // The title widget's version part is a push button.
  auto* title = w.findChild<gui::widgets::TitleWidget*>();
  ASSERT_NE(title, nullptr);
  EXPECT_NE(qobject_cast<QPushButton*>(title->version_widget()), nullptr);
}

}  // namespace
}  // namespace belvik::window
