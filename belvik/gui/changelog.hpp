// The change-log dialog.
#pragma once

#include <memory>

#include <QDialog>
#include <QString>
#include <QUrl>

namespace belvik::gui {

// Links the change log may open in the system browser: http, https and mailto only, since the
// file's text decides the address.
bool is_openable_link(const QUrl& url);

// The dialog: a text browser with the HTML, and one button "Return" that closes it.
std::unique_ptr<QDialog> make_changelog_dialog(const QString& html, QWidget* parent = nullptr);

// Shows that dialog modally.
void show_changelog(const QString& html, QWidget* parent = nullptr);

}  // namespace belvik::gui
