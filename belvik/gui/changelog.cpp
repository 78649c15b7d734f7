/*
 * Builds and shows a modal dialog for change-log HTML in a text browser. Link clicks are handled
 * in code, and only http, https and mailto addresses are handed to the desktop's URL opener.
 */
#include "belvik/gui/changelog.hpp"

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace belvik::gui {

bool is_openable_link(const QUrl& url) {
  // The scheme is lower-cased first, so "HTTPS:" passes; an invalid URL is refused whatever its
  // scheme.
  const QString scheme = url.scheme().toLower();
  return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
                           scheme == QLatin1String("mailto"));
}

std::unique_ptr<QDialog> make_changelog_dialog(const QString& html, QWidget* parent) {
  auto dialog = std::make_unique<QDialog>(parent);
  // Removes the context-help button from the title bar.
  dialog->setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  dialog->setModal(true);
  auto* layout = new QVBoxLayout(dialog.get());
  auto* browser = new QTextBrowser(dialog.get());
  // Links are opened by us, and only those of the allowed kinds; the browser itself
  // navigates nowhere.
  browser->setOpenLinks(false);
  browser->setOpenExternalLinks(false);
  browser->setHtml(html);
  // With openLinks off, a click only emits anchorClicked, and the browser stays on its page.
  QObject::connect(browser, &QTextBrowser::anchorClicked, browser, [](const QUrl& url) {
    if (is_openable_link(url)) QDesktopServices::openUrl(url);
  });
  layout->addWidget(browser);
  auto* buttons = new QDialogButtonBox(dialog.get());
  // The only button has the accept role, so pressing it makes exec() return QDialog::Accepted.
  buttons->addButton(QStringLiteral("Return"), QDialogButtonBox::AcceptRole);
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog.get(), &QDialog::accept);
  layout->addWidget(buttons);
  dialog->resize(1000, 800);
  return dialog;
}

void show_changelog(const QString& html, QWidget* parent) {
  // The unique_ptr destroys the dialog when this returns, and its child layout, browser and
  // buttons go with it.
  auto dialog = make_changelog_dialog(html, parent);
  dialog->exec();
}

}  // namespace belvik::gui
