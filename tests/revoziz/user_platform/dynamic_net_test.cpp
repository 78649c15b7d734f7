// Dynamic metadata from a local HTTPS peer that answers POSTs with MessagePack written by
// Python's msgpack, and its cache.
#include "revoziz/user_platform/dynamic.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "revoziz/exceptions.hpp"
#include "revoziz/fw/data/layout_fixture.hpp"
#include "revoziz/net/http.hpp"
#include "revoziz/temp_folder.hpp"
#include "revoziz/user_platform/https_peer.hpp"
#include "support/log_capture.hpp"
#include "support/subprocess.hpp"

namespace revoziz::user_platform {
namespace {

namespace fs = std::filesystem;
using revoziz::testing::configs::uid;
using revoziz::testing::layout::Builder;
using revoziz::testing::layout::member;
namespace doc = util::doc;

// A fixed 40-character hex digest; it names the cache file as DIGEST + ".yaml".
const std::string DIGEST = "00112233445566778899AABBCCDDEEFF0a1b2c3d";

// One composite (1) with members 10 and 11.
fw::data::Static project(pd::meta::DomainID domain) {
  // The keys sent to the metadata service are this composite's id and its members' ids, uid(1),
  // uid(10) and uid(11), as KEYS records below.
  auto c2 = Builder().composite(1, {{10, member("a", "u8")}, {11, member("b", "u8")}}).load();
  // The index is built from the layout before the layout is moved into Static.
  auto index = fw::data::pass2_index(c2);
  return fw::data::Static{domain, std::move(c2), std::move(index)};
}

// A JSON:API tag resource, optionally in a group.
std::string tag(int n, const std::string& title, int group = 0) {
  // Doubled braces are literal braces in fmt format strings; every tag resource gets the unit "V".
  std::string out = fmt::format(R"({{"type": "tag", "id": "{}", "attributes": {{"title": "{}", "unit": "V"}})",
                                uid(n), title);
  // The relationships member is added only for a nonzero group, before the closing brace the
  // return appends.
  if (group != 0) out += fmt::format(R"(, "relationships": {{"group": {{"data": {{"type": "group", "id": "{}"}}}}}})", uid(group));
  return out + "}";
}

// The fixture starts the Python peer in a fresh temp folder, reads its two ports and trusts the
// peer's certificate for the test's HTTP calls.
class Metadata : public ::testing::Test {
 protected:
  // Members are initialised in declaration order, so tmp_ must stay declared before peer_ and
  // http_, which both use its path.
  Metadata()
      : peer_({"/usr/bin/python3", REVOZIZ_SOURCE_DIR "/tests/revoziz/user_platform/https_peer.py",
               tmp_.path().string()}),
        http_(settings(tmp_.path() / "cert.pem")) {
    // The peer's first output line gives its listening port and then a port where nothing listens,
    // used to provoke connection errors.
    std::istringstream ports(peer_.first_line());
    ports >> port_ >> closed_port_;
    EXPECT_GT(port_, 0) << "the peer did not start";
    // The peer replies with answers/<name>.json, which answer() writes.
    fs::create_directories(tmp_.path() / "answers");
  }

  // Connection and session timeouts of 20 and 30 seconds.
  static net::HttpSettings settings(const fs::path& ca) {
    return revoziz::testing::peer_http_settings(ca, std::chrono::seconds(20), std::chrono::seconds(30));
  }

  void answer(const std::string& name, const std::string& json) const {
    std::ofstream(tmp_.path() / "answers" / (name + ".json")) << json;
  }
  // Port 0 selects the live port; passing closed_port_ yields a URL that fails to connect.
  std::string url(const std::string& name, int port = 0) const {
    return fmt::format("https://127.0.0.1:{}/answer/{}", port == 0 ? port_ : port, name);
  }
  std::string requests() const {
    std::ifstream in(tmp_.path() / "requests.log");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // requests.log holds one line per request, so counting newlines counts requests.
  long request_count() const {
    const std::string r = requests();
    return std::count(r.begin(), r.end(), '\n');
  }
  fs::path cache() const { return tmp_.path() / "cache"; }
  fs::path cache_file() const { return cache() / (DIGEST + ".yaml"); }

  // Defaults to the fwparam domain and an empty plug-in service address.
  fw::data::Dynamic get(const std::string& name, pd::meta::DomainID domain = pd::meta::DomainID::fwparam,
                        const std::string& plugin = {}) const {
    return get_dynamic(project(domain), DIGEST, MetadataServices{url(name), plugin}, cache());
  }

  revoziz::testing::TempFolder tmp_;
  revoziz::testing::BackgroundProcess peer_;
  net::ScopedHttpSettings http_;
  int port_ = 0;
  int closed_port_ = 0;
};

// The JSON array of keys the peer should receive for project(): composite 1, then members 10 and
// 11.
const std::string KEYS = fmt::format(R"(["{}", "{}", "{}"])", uid(1), uid(10), uid(11));

TEST_F(Metadata, GoodAnswerIsCachedAndServesWhenThePeerIsGone) {
  answer("good", R"({"status": 200, "body": {"data": [)" + tag(10, "Speed", 90) + "," + tag(11, "Torque") +
                     R"(], "included": [{"type": "group", "id": ")" + uid(90) +
                     R"(", "attributes": {"title": "Motor", "ordering_tier": -3}}]}})");
  revoziz::testing::LogCapture log("revoziz.user_platform.dynamic");
  const auto d = get("good");
  // Exactly one request, logged as its path followed by the posted keys.
  EXPECT_EQ(requests(), "/answer/good " + KEYS + "\n");
  ASSERT_EQ(d.tags.size(), 2u);
  // Tags are looked up by parsed Uuid; the group id comes from the tag's relationships and the
  // group's tier from the included array.
  const auto& speed = *d.tags.find(*util::Uuid::parse(uid(10)));
  EXPECT_EQ(speed.title, "Speed");
  EXPECT_EQ(speed.unit, std::optional<std::string>("V"));
  EXPECT_EQ(speed.group_id, util::Uuid::parse(uid(90)));
  EXPECT_FALSE(d.tags.find(*util::Uuid::parse(uid(11)))->group_id.has_value());
  ASSERT_EQ(d.groups.size(), 1u);
  EXPECT_EQ(d.groups.find(*util::Uuid::parse(uid(90)))->ordering_tier, -3);
  EXPECT_EQ(log.count(util::logging::DEBUG, fmt::format("Found online metadata for key(s) {}, {}.", uid(10), uid(11))), 1u);
  EXPECT_EQ(log.count(util::logging::INFO, "Data cached at " + cache_file().string() + "."), 1u);
  // The cache file is written once, and afterwards it is the only entry in the cache folder.
  EXPECT_TRUE(fs::is_regular_file(cache_file()));
  // Only the finished file is left: the temporary name has been renamed.
  EXPECT_EQ(std::distance(fs::directory_iterator(cache()), fs::directory_iterator()), 1);

  // The closed port forces a connection error, logged at INFO; the cached YAML then yields a
  // result equal to the online one.
  const std::string closed = url("good", closed_port_);
  const auto cached = get_dynamic(project(pd::meta::DomainID::fwparam), DIGEST, MetadataServices{closed, {}}, cache());
  EXPECT_EQ(cached, d);
  EXPECT_EQ(log.count(util::logging::INFO, "Connection error for URL “" + closed + "”."), 1u);
}

TEST_F(Metadata, ErrorStatusLogsTheErrorsAndFallsBack) {
  answer("invalid", R"({"status": 422, "body": {"errors": [{"title": "Unknown key."}, {"title": "Try later."}]}})");
  answer("broken", R"({"status": 500, "raw": "<html>oops</html>"})");
  revoziz::testing::LogCapture log("revoziz.user_platform.dynamic");
  // With no cache yet, an error status yields an empty Dynamic, logs each errors[].title at DEBUG
  // in order, and writes nothing.
  EXPECT_EQ(get("invalid"), fw::data::Dynamic{});
  EXPECT_EQ(log.messages(util::logging::DEBUG), (std::vector<std::string>{"Unknown key.", "Try later."}));
  EXPECT_FALSE(fs::exists(cache_file()));

  answer("good", R"({"status": 200, "body": {"data": [)" + tag(10, "Speed") + "]}}");
  const auto good = get("good");
  // Once a good answer is cached, both the 422 and the 500 answers fall back to it.
  EXPECT_EQ(get("invalid"), good);
  EXPECT_EQ(get("broken"), good);
  EXPECT_EQ(log.count(util::logging::DEBUG, "HTTP error 500 for URL “" + url("broken") + "”."), 1u);
}

TEST_F(Metadata, PluginDomainsAskThePluginServiceForTheRestAndTheFirstWins) {
  answer("first", R"({"status": 200, "body": {"data": [)" + tag(10, "First") + "]}}");
  answer("plugin", R"({"status": 200, "body": {"data": [)" + tag(10, "Second") + "," + tag(11, "Plug") + "]}}");
  // For pluginparam, the plug-in service is asked only for keys the first service left unanswered
  // (1 and 11); key 10, answered by both, keeps the first service's tag.
  const auto d = get("first", pd::meta::DomainID::pluginparam, url("plugin"));
  EXPECT_EQ(requests(), "/answer/first " + KEYS + "\n/answer/plugin " +
                            fmt::format(R"(["{}", "{}"])", uid(1), uid(11)) + "\n");
  ASSERT_EQ(d.tags.size(), 2u);
  EXPECT_EQ(d.tags.find(*util::Uuid::parse(uid(10)))->title, "First");
  EXPECT_EQ(d.tags.find(*util::Uuid::parse(uid(11)))->title, "Plug");
  // Other domains never ask the plug-in service.
  get("first", pd::meta::DomainID::fwparam, url("plugin"));
  // The fwparam lookup adds only the first service's request, bringing the total to three.
  EXPECT_EQ(request_count(), 3);
}

TEST_F(Metadata, BadAnswerIsAnErrorAndNothingIsCached) {
  // A tag with a radix attribute, an HTML body and a non-array data member must each be refused as
  // a bad format.
  answer("radix", R"({"status": 200, "body": {"data": [{"id": ")" + uid(10) + R"(", "attributes": {"radix": 8}}]}})");
  answer("html", R"({"status": 200, "raw": "<html>Sign in</html>"})");
  answer("shape", R"({"status": 200, "body": {"data": 5}})");
  for (const char* name : {"radix", "html", "shape"}) {
    EXPECT_THROW(get(name), InvalidFormatError) << name;
  }
  // Not even the cache folder is created.
  EXPECT_FALSE(fs::exists(cache()));
  // A digest that is not hex is refused with ValueError before any request, so the count stays at
  // the loop's three.
  EXPECT_THROW(get_dynamic(project(pd::meta::DomainID::fwparam), "../../etc/passwd", MetadataServices{url("radix"), {}}, cache()),
               builtin::ValueError);
  EXPECT_EQ(request_count(), 3);
}

}  // namespace
}  // namespace revoziz::user_platform
