// The project data of a version-3 settings file's domains, downloaded by digest from a local
// HTTPS peer (Python's http.server in ssl, a certificate made at test time) and cached.
#include <gtest/gtest.h>

#include "revoziz/exceptions.hpp"
#include "revoziz/flashing/event/settings_event.hpp"
#include "revoziz/flashing/event/settings_fixtures.hpp"
#include "revoziz/user_platform/https_peer.hpp"

namespace revoziz::flashing::event {
namespace {

using namespace revoziz::testing::settings_events;

TEST(SettingsEventsNet, ProjectDataOfEachDomainIsDownloadedByDigestAndCached) {
  SettingsFiles files;
  const revoziz::testing::HttpsPeer peer(files.made());
  ASSERT_GT(peer.port(), 0);
  net::ScopedHttpSettings http(revoziz::testing::peer_http_settings(files.made() / "cert.pem"));
  const auto [report, b] = files.report();
  const auto roots = files.roots(false);

  // Without a connection the events cannot be made.
  const user_platform::DigestLookup unreachable{{peer.base("ok", peer.closed_port())}};
  EXPECT_THROW(settings_events_from_report(report, b, unreachable, roots), NetworkError);

  const user_platform::DigestLookup online{{peer.base("ok")}};
  const auto events = settings_events_from_report(report, b, online, roots);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]->get_payload_type(), PayloadType::SETTINGS);
  EXPECT_EQ(events[1]->get_payload_type(), PayloadType::PLUGIN_SETTINGS);
  EXPECT_TRUE(std::filesystem::is_regular_file(roots.hestrel_cache / "settingsdefs" / (lower(FW_DIGEST) + ".zip")));
  EXPECT_TRUE(std::filesystem::is_regular_file(roots.hestrel_cache / "pluginparam" / (lower(PLUGIN_DIGEST) + ".zip")));

}

}  // namespace
}  // namespace revoziz::flashing::event
