/*
 * Opens an address in a browser: the process-wide opener, when one is installed (ScopedBrowser
 * installs one for a scope), gets it; otherwise xdg-open is spawned detached.
 */
#include "revoziz/net/auth/browser.hpp"

#include "revoziz/app/process.hpp"

namespace revoziz::net::auth {

namespace {

util::ProcessSetting<BrowserOpener>& setting() {
  static util::ProcessSetting<BrowserOpener> s;
  return s;
}

}  // namespace

void open_in_browser(const std::string& url) {
  const BrowserOpener opener = setting().get();
  if (opener) {
    opener(url);
  } else {
    app::spawn_detached({"xdg-open", url});
  }
}

ScopedBrowser::ScopedBrowser(BrowserOpener opener) : scope_(setting(), std::move(opener)) {}

}  // namespace revoziz::net::auth
