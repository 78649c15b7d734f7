// The source file's choice, from every source: the file dialog, a drop, the wizard's options
// (with their selector buttons) and the program's own choices.
#include "belvik/window/window.hpp"

#include <algorithm>
#include <filesystem>
#include <utility>

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QMimeData>
#include <QPushButton>
#include <QStyle>

#include "belvik/gui/constants.hpp"
#include "revoziz/flashing/tiers/summary.hpp"
#include "revoziz/user_platform/resources.hpp"
#include "revoziz/util/logging/logger.hpp"
#include "revoziz/util/logging/module_loggers.hpp"

namespace belvik::window {

namespace lg = revoziz::util::logging;
using revoziz::app::Os;

namespace {

lg::Logger& log() {
  static lg::Logger& logger = lg::module_logger("belvik.window");
  return logger;
}

std::string utf8(const QString& text) { return text.toStdString(); }

QString suffix_of(const QString& name) {
  const qsizetype dot = name.lastIndexOf('.');
  // No dot, or a dot only at index 0 (".kpk"), gives no suffix; otherwise the suffix keeps its
  // dot, so "a.b.kpk" gives ".kpk".
  return dot <= 0 ? QString() : name.mid(dot);
}

bool contains(const std::vector<std::string>& list, const QString& item) {
  const std::string text = utf8(item);
  return std::find(list.begin(), list.end(), text) != list.end();
}

QStandardItem* fixed_item(const QString& text) {
  auto* item = new QStandardItem(text);
  item->setFlags(Qt::ItemIsEnabled);
  return item;
}

}  // namespace

// On Windows, drops everything before the drive letter: "/C:/x.kpk" has its colon at 2, so the
// result starts at 1 as "C:/x.kpk". A colon at 0 or none leaves the path as it is.
QString strip_before_drive(Os os, const QString& path) {
  if (os != Os::WINDOWS) return path;
  const qsizetype colon = path.indexOf(':');
  if (colon < 1) return path;
  return path.mid(colon - 1);
}

QString file_name_of(Os os, const QString& path) {
  qsizetype cut = path.lastIndexOf('/');
  // Windows also splits at backslashes, taking the later separator; with none, cut is -1 and the
  // whole path is the name.
  if (os == Os::WINDOWS) cut = std::max(cut, path.lastIndexOf('\\'));
  return path.mid(cut + 1);
}

bool lies_inside(Os os, const QString& file, const std::filesystem::path& folder) {
  auto normal = [os](QString text) {
    // On Windows both paths are lowercased with forward slashes before comparing, so case and
    // separator style do not matter.
    if (os == Os::WINDOWS) text = text.replace('\\', '/').toLower();
    return std::filesystem::path(utf8(text)).lexically_normal();
  };
  const auto inner = normal(file);
  const auto outer = normal(QString::fromStdString(folder.string()));
  auto it = inner.begin();
  for (const auto& part : outer) {
    if (part.empty()) continue;  // a trailing separator
    if (it == inner.end() || *it != part) return false;
    ++it;
  }
  // The file needs at least one part past the folder, so the folder itself is not inside it:
  // "/c/a/x" is inside "/c/a/", "/c/a" is not.
  return it != inner.end();
}

QString Window::file_filter() {
  QStringList parts;
  for (const auto& suffix : ACCEPTED_SUFFIXES) parts << QStringLiteral("*") + QString::fromStdString(suffix);
  return parts.join(QStringLiteral(" | "));
}

bool Window::set_filepath(const QString& given) {
  if (given.isEmpty()) return false;
  // While a flash is requested no new file is taken, so the running flash keeps its path.
  if (flash_requested_) {
    log().warning("A flash is running: {} is not chosen.", utf8(given));
    return false;
  }
  const QString path = strip_before_drive(os_, given);
  const QString name = file_name_of(os_, path);
  const QString suffix = suffix_of(name);
  // Suffix matching is exact, so ".KPK" is neither accepted nor banned and gets the unknown-suffix
  // feedback.
  if (contains(ACCEPTED_SUFFIXES, suffix)) {
    // Results are cleared before the path changes, and signal_file_selected comes last, after the
    // path and the name are set.
    clear_results();
    filepath_ = path;
    file_field->setText(name);
    Q_EMIT signal_file_selected();
    return true;
  }
  if (contains(BANNED_SUFFIXES, suffix)) {
    log().warning(
        "Since Belvik v02pre21, .mot and .hex files can no longer be used. Please use a .kpk "
        "file instead.");
    set_feedback(QStringLiteral("Banned file suffix"), gui::STATUS::FAIL);
    return false;
  }
  set_feedback(QStringLiteral("Unknown file suffix"), gui::STATUS::FAIL);
  return false;
}

void Window::clear_file_selection() {
  // During a flash the deselection is only recorded in deselect_after_flash_, so the running flash
  // keeps its file.
  if (flash_requested_) {
    deselect_after_flash_ = true;
    return;
  }
  if (!filepath_.isEmpty()) clear_results();
  deselect_file();
}

void Window::sign_out() {
  clear_wizoptions();
  // std::exchange reads and resets the flag in one step, so a sign-out during a flash is honoured
  // by one later sign_out only.
  const bool clicked_during_flash = std::exchange(signed_out_during_flash_, false);
  if (!flash_requested_ && !clicked_during_flash) {
    clear_file_selection();
    return;
  }
  // The phrase tells how the flash left the device, which a user who signed out during it
  // has not seen yet. It concerns no choice now: only the next request's phrase replaces it.
  results_shown_ = false;
  // While the flash still runs, deselection waits for its end; after it, the file is dropped now
  // without clear_results.
  if (flash_requested_)
    deselect_after_flash_ = true;
  else
    deselect_file();
}

void Window::deselect_file() {
  Q_EMIT signal_file_deselected();
  file_field->clear();
  filepath_.clear();
}

void Window::open_file_dialog() {
  const QString chosen = choose_file ? choose_file(this, file_filter()) : QString();
  if (chosen.isEmpty()) {
    log().debug("No file selected in QFileDialog.");
    return;
  }
  // A file outside the flashable cache is also copied into the recent cache folder, overwriting
  // one of the same name; the choice still uses the original path.
  if (!lies_inside(os_, chosen, revoziz::user_platform::flashable_cache())) {
    const auto recent = revoziz::user_platform::recent_cache_folder();
    try {
      std::filesystem::create_directories(recent);
      const std::filesystem::path source(utf8(chosen));
      std::filesystem::copy_file(source, recent / source.filename(),
                                 std::filesystem::copy_options::overwrite_existing);
    } catch (const std::filesystem::filesystem_error& error) {
      // The file is still used; only the wizard will not find it.
      log().error("Could not copy {} into {}: {}", utf8(chosen), recent.string(), error.what());
    }
  }
  set_filepath(chosen);
}

void Window::clear_wizoptions() { wizoptions->clear(); }

void Window::set_wizoptions(const revoziz::flashing::profile::Profile& profile,
                            const revoziz::flashing::tiers::Tiers& tiers) {
  namespace tr = revoziz::flashing::tiers;
  wizoptions->clear();
  std::size_t count = 0;
  for (const auto& [tier, reports] : tiers) count += reports.size();
  wizoptions->setHorizontalHeaderLabels(
      {QStringLiteral("Wizard has %1 option(s) for your device").arg(count)});
  option_tree->header()->show();

  const QColor warning(QString::fromLatin1(WARNING_COLOUR));
  std::vector<QModelIndex> selectors;
  for (const auto& [tier, reports] : tiers) {
    auto* tier_item = fixed_item(QString::fromUtf8(tr::tier_name(tier).data(),
                                                   static_cast<qsizetype>(tr::tier_name(tier).size())));
    // Tiers above TIER_MAX_SAFE get the warning colour on the tier and each option, plus a caution
    // row as the tier's first child.
    const bool risky = tier > tr::TIER_MAX_SAFE;
    if (risky) {
      tier_item->setForeground(warning);
      auto* caution = fixed_item(QStringLiteral("WARNING: Options on this tier may disable your device"));
      caution->setIcon(QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning));
      tier_item->appendRow(caution);
    }
    wizoptions->appendRow(tier_item);
    for (const auto& report : reports) {
      const QString name =
          report.plan ? QString::fromStdString(report.plan->path.filename().string()) : QString();
      auto* option = fixed_item(name);
      if (risky) option->setForeground(warning);
      auto* effects = fixed_item(QStringLiteral("Expected effects"));
      for (const auto& line : tr::compose(profile, report))
        effects->appendRow(fixed_item(QString::fromStdString(line)));
      option->appendRow(effects);
      // Empty text plus the report in OPTION_ROLE is exactly the pair OptionDelegate::is_selector
      // tests for.
      auto* selector = fixed_item(QString());
      selector->setData(QVariant::fromValue(report), OPTION_ROLE);
      selector->setToolTip(QStringLiteral("Select this file for flashing"));
      option->appendRow(selector);
      tier_item->appendRow(option);
      // The index is taken once the selector's chain of rows reaches the model, so it is valid for
      // opening the editor later.
      selectors.push_back(selector->index());
    }
  }
  // Editors open only after all rows exist, and the new buttons then take the current
  // selectors_enabled_, so options built during a write start disabled.
  for (const auto& index : selectors) option_tree->openPersistentEditor(index);
  set_selectors_enabled(selectors_enabled_);

  // A flash request queued behind the wizard keeps the phrase and the file it was given.
  if (flash_requested_) return;
  // With no flash queued, the strongest recommendation is chosen; none, or one without a plan,
  // reports a failure, and a refused suffix keeps set_filepath's own feedback.
  const auto strong = tr::select_strong_recomendation(tiers);
  if (!strong || !strong->plan) {
    set_feedback(QStringLiteral("No source file selected by wizard"), gui::STATUS::FAIL);
    return;
  }
  if (set_filepath(QString::fromStdString(strong->plan->path.string())))
    set_feedback(QStringLiteral("Source file selected by wizard"), gui::STATUS::NORMAL);
}

void Window::set_selectors_enabled(bool enabled) {
  selectors_enabled_ = enabled;
  for (auto* button : option_tree->findChildren<QPushButton*>(QStringLiteral("select_this_file")))
    button->setEnabled(enabled);
}

void Window::set_wizard_placeholder() {
  option_tree->header()->hide();
  wizoptions->clear();
  auto* item = fixed_item(QStringLiteral("Click \u201cRun wizard\u201d to populate this area"));
  item->setForeground(QColor(Qt::gray));
  wizoptions->appendRow(item);
}

// A drop chooses a file only while the file field could: not signed out, not during work.
void Window::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls() && file_field->isEnabled()) event->acceptProposedAction();
}

void Window::dropEvent(QDropEvent* event) {
  if (!file_field->isEnabled()) return;
  const auto urls = event->mimeData()->urls();
  if (urls.isEmpty()) return;
  // Only the first URL is used; its path keeps a leading slash before a Windows drive, which
  // strip_before_drive removes.
  set_filepath(urls.first().path());
  event->acceptProposedAction();
}

}  // namespace belvik::window
