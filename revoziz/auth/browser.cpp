/*
 * Opens an address through a process-wide opener that tests can replace, and otherwise starts
 * xdg-open detached.
 */
#include "revoziz/auth/browser.hpp"

#include "revoziz/app/process.hpp"

namespace revoziz::auth {

namespace {

util::ProcessSetting<BrowserOpener>& setting() {
  static util::ProcessSetting<BrowserOpener> s;
  return s;
}

}  // namespace

void open_in_browser(const std::string& url) {
  const BrowserOpener opener = setting().get();
  // An empty function means no opener is installed.
  if (opener) {
    opener(url);
  } else {
    app::spawn_detached({"xdg-open", url});
  }
}

ScopedBrowser::ScopedBrowser(BrowserOpener opener) : scope_(setting(), std::move(opener)) {}

}  // namespace revoziz::auth
