// Opening an address in the system web browser. Tests install a function of their own that
// follows the address like a browser would.
#pragma once

#include <functional>
#include <string>

#include "revoziz/util/process_setting.hpp"

namespace revoziz::auth {

using BrowserOpener = std::function<void(const std::string& url)>;

// Hands the address to the installed opener; by default to xdg-open, started from an argument
// list so that no character of the address reaches a shell. Returns at once.
void open_in_browser(const std::string& url);

// Installs an opener for one scope (tests).
class ScopedBrowser {
 public:
  explicit ScopedBrowser(BrowserOpener opener);

 private:
  util::ScopedSetting<BrowserOpener> scope_;
};

}  // namespace revoziz::auth
