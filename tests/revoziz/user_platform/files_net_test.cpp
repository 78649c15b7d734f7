// Downloads from a local HTTPS peer (Python's http.server in ssl, a certificate made at test
// time), trusted through the client's CA setting.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "revoziz/exceptions.hpp"
#include "revoziz/net/http.hpp"
#include "revoziz/user_platform/files.hpp"
#include "revoziz/user_platform/https_peer.hpp"
#include "revoziz/user_platform/projectdata_files.hpp"
#include "support/log_capture.hpp"

namespace revoziz::user_platform {
namespace {

using namespace user_platform::testing;
using pd::meta::DomainID;

// The fixture serves files from the ProjectDataFolders root through the Python peer and trusts
// root/cert.pem for HTTPS.
class Download : public ::testing::Test {
 protected:
  Download()
      : peer_({"/usr/bin/python3", REVOZIZ_SOURCE_DIR "/tests/revoziz/user_platform/https_peer.py",
               f_.root().string()}),
        http_(settings(f_.root() / "cert.pem")) {
    std::istringstream ports(peer_.first_line());
    ports >> port_ >> closed_port_;
    EXPECT_GT(port_, 0) << "the peer did not start";
  }

  // Uses peer_http_settings' default timeouts.
  static net::HttpSettings settings(const fs::path& ca) { return revoziz::testing::peer_http_settings(ca); }

  // The first path segment selects the peer's behaviour (404, ok, redirect, stall and so on); port
  // 0 selects the live port.
  std::string base(const std::string& mode, int port = 0) const {
    return "https://127.0.0.1:" + std::to_string(port == 0 ? port_ : port) + "/" + mode;
  }
  std::string requests() const {
    std::ifstream in(f_.root() / "requests.log");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // Counts regular files under both cache roots recursively, so a leftover temporary file would
  // also be counted.
  std::size_t cached_files() const {
    std::size_t n = 0;
    for (const auto& root : {f_.roots().hestrel_cache, f_.roots().kv_cache}) {
      for (const auto& e : fs::recursive_directory_iterator(root)) n += e.is_regular_file() ? 1 : 0;
    }
    return n;
  }

  ProjectDataFolders f_;
  revoziz::testing::BackgroundProcess peer_;
  net::ScopedHttpSettings http_;
  int port_ = 0;
  int closed_port_ = 0;
};

TEST_F(Download, CachesCheckedArchiveAndFindsItAfterwards) {
  const DataRoots r = f_.roots();
  // Only the unreleased folder under the served tree holds the archive, named by the digest.
  f_.place("good.zip", f_.root() / "served" / "settingsdefs" / "unreleased", DIGEST + ".zip");
  revoziz::testing::LogCapture log("revoziz.user_platform.files");
  // The first base answers 404 for both folders, the second has it in "unreleased".
  const DigestLookup lookup{{base("404"), base("ok")}};
  // The archive is cached directly under settingsdefs, although it was served from the unreleased
  // folder.
  const fs::path cached = r.hestrel_cache / "settingsdefs" / (DIGEST + ".zip");
  EXPECT_EQ(get_file_from_digest(DomainID::fwparam, DIGEST, lookup, r), cached);
  // Each base tries the plain folder before unreleased, and bases are tried in order until one
  // answers, so this makes four requests.
  EXPECT_EQ(requests(), "/404/settingsdefs/" + DIGEST + ".zip\n/404/settingsdefs/unreleased/" +
                            DIGEST + ".zip\n/ok/settingsdefs/" + DIGEST + ".zip\n/ok/settingsdefs/unreleased/" +
                            DIGEST + ".zip\n");
  EXPECT_EQ(log.count(util::logging::INFO, "Data cached at " + cached.string() + "."), 1u);
  EXPECT_EQ(log.count(util::logging::INFO,
                      "HTTP error for URL “" + base("404") + "/settingsdefs/" + DIGEST + ".zip”."),
            1u);
  // The cached archive loads, and its header SHA1 equals the digest.
  EXPECT_EQ(load_file(cached).SHA1, DIGEST);
  EXPECT_EQ(cached_files(), 1u);
  // Found locally next time, without a request.
  EXPECT_EQ(get_file_from_digest(DomainID::fwparam, DIGEST, lookup, r), cached);
  const std::string after = requests();
  // The second call adds no request, so the count is still four.
  EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), 4);

  // The version-2 road caches below the legacy root and finds it there (second folder).
  fs::remove(cached);
  // legacy_caching moves the download's cache root to kv_cache; the default lookup also searches
  // there, so it finds the legacy copy without downloading.
  DigestLookup legacy = lookup;
  legacy.legacy_caching = true;
  const fs::path old = r.kv_cache / "settingsdefs" / (DIGEST + ".zip");
  EXPECT_EQ(get_file_from_digest(DomainID::fwparam, DIGEST, legacy, r), old);
  EXPECT_EQ(get_file_from_digest(DomainID::fwparam, DIGEST, lookup, r), old);
}

// Creating the cache folder below a regular file fails, and that failure must surface as OSError
// rather than a network error.
TEST_F(Download, CacheFolderThatCannotBeMadeIsAnOSError) {
  DataRoots r = f_.roots();
  f_.place("good.zip", f_.root() / "served" / "settingsdefs", DIGEST + ".zip");
  std::ofstream(f_.root() / "blocker") << "a file where the cache folder would go";
  r.hestrel_cache = f_.root() / "blocker" / "cache";
  EXPECT_THROW((void)get_file_from_digest(DomainID::fwparam, DIGEST, DigestLookup{{base("ok")}}, r),
               builtin::OSError);
}

// For legacy definitions each answer is checked against the digest, so the plain folder's archive
// holding another definition is dropped and the unreleased one is kept.
TEST_F(Download, LegacyDefinitionsAreCheckedByTheirOwnDigest) {
  const DataRoots r = f_.roots();
  f_.place("legacy_other.zip", f_.root() / "served" / "settingsdefs", DIGEST + ".zip");
  f_.place("legacy.zip", f_.root() / "served" / "settingsdefs" / "unreleased", DIGEST + ".zip");
  DigestLookup lookup{{base("ok")}};
  lookup.legacy_caching = true;
  lookup.kind = DigestFileKind::legacy_definition;
  // The first answer holds another definition and is not kept.
  const fs::path cached = r.kv_cache / "settingsdefs" / (DIGEST + ".zip");
  EXPECT_EQ(get_file_from_digest(DomainID::fwparam, DIGEST, lookup, r), cached);
  // Only the accepted archive is in the caches.
  EXPECT_EQ(cached_files(), 1u);
  EXPECT_EQ(get_file_from_digest(DomainID::fwparam, DIGEST, lookup, r), cached);
  const std::string after = requests();
  // Two requests in all: the second call is served from the cache.
  EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), 2);
  // Project data it is not.
  EXPECT_THROW(get_file_from_digest(DomainID::fwparam, DIGEST, DigestLookup{}, r),
               builtin::FileNotFoundError);
}

TEST_F(Download, TellsUnpublishedFromUnreachableAndCachesNothingElse) {
  f_.place("good.zip", f_.root() / "served" / "settingsdefs", DIGEST + ".zip");
  f_.place("other_digest.zip", f_.root() / "served" / "settingsdefs" / "unreleased", DIGEST + ".zip");
  struct Case {
    std::vector<std::string> bases;
    bool published_nowhere;  // FileNotFoundError rather than NetworkError
    std::string log_line;    // of the first address
  };
  const std::string closed = base("ok", closed_port_);
  // Only answers that say "not there" at every base (404, or 500 then 404) mean unpublished; a
  // redirect, connection failure, timeout, oversized or wrong answer makes it a NetworkError, even
  // after a 404 at an earlier base.
  const Case cases[] = {
      {{base("404")}, true, "HTTP error for"},
      {{base("500"), base("404")}, true, "HTTP error for"},
      {{base("redirect")}, false, "Redirect for"},  // not followed: a login page's answer
      {{base("404"), closed}, false, "HTTP error for"},
      {{closed}, false, "Connection error for"},
      {{base("stall")}, false, "Session timeout for"},
      {{base("trickle")}, false, "Session timeout for"},
      {{base("oversized")}, false, "Answer too large from"},
      {{base("html")}, false, "Not the data asked for at"},
  };
  for (const auto& c : cases) {
    revoziz::testing::LogCapture log("revoziz.user_platform.files");
    // URL of the first request, whose log line each case checks.
    const std::string first = c.bases.front() + "/settingsdefs/" + DIGEST + ".zip";
    try {
      // Every case must throw, so reaching the next line is a failure.
      get_file_from_digest(DomainID::fwparam, DIGEST, DigestLookup{c.bases}, f_.roots());
      ADD_FAILURE() << first;
    } catch (const builtin::FileNotFoundError& e) {
      EXPECT_TRUE(c.published_nowhere) << first;
      EXPECT_EQ(e.message(),
                "Data about embedded software with digest " + DIGEST + " has not been published online.");
    } catch (const NetworkError& e) {
      EXPECT_FALSE(c.published_nowhere) << first;
      EXPECT_EQ(e.message(),
                "Failed to download data about embedded software. Please check your Internet "
                "connection.");
    }
    // The first address logs exactly one INFO line naming its reason.
    EXPECT_EQ(log.count(util::logging::INFO, c.log_line + " URL “" + first + "”."), 1u) << first;
    // No failing case leaves any file in either cache.
    EXPECT_EQ(cached_files(), 0u) << first;
  }
  // The ok base serves other data under the digest in "unreleased": refused, not cached.
  revoziz::testing::LogCapture log("revoziz.user_platform.files");
  const fs::path cached = f_.roots().hestrel_cache / "settingsdefs" / (DIGEST + ".zip");
  // While the plain folder serves good data, the ok base succeeds.
  EXPECT_EQ(get_file_from_digest(DomainID::fwparam, DIGEST, DigestLookup{{base("ok")}}, f_.roots()),
            cached);
  fs::remove(cached);
  // With the good file and its cache gone, only unreleased's archive of other data remains; it is
  // refused, and the lookup fails with NetworkError, not FileNotFoundError.
  fs::remove(f_.root() / "served" / "settingsdefs" / (DIGEST + ".zip"));
  EXPECT_THROW(get_file_from_digest(DomainID::fwparam, DIGEST, DigestLookup{{base("ok")}}, f_.roots()),
               NetworkError);
  EXPECT_EQ(cached_files(), 0u);
}

TEST_F(Download, RefusesUntrustedPeerAndPlainHttp) {
  {
    net::HttpSettings s = settings({});
    // A CA file that is not a certificate makes verification fail; http_get reports this as a
    // connection outcome rather than throwing.
    s.ca_file = (f_.root() / "made" / "good.msgpack").string();  // trusts nothing
    net::ScopedHttpSettings untrusting(s);
    EXPECT_EQ(net::http_get(base("404") + "/x").outcome, net::HttpOutcome::connection);
  }
  // Outside that scope the peer is trusted again, and the 404 status comes through.
  EXPECT_EQ(net::http_get(base("404") + "/x").status, 404);
  // Plain http URLs raise ValueError, both from http_get and from the digest lookup.
  EXPECT_THROW(net::http_get("http://127.0.0.1:" + std::to_string(port_) + "/ok/x"), builtin::ValueError);
  EXPECT_THROW(get_file_from_digest(DomainID::fwparam, DIGEST,
                                    DigestLookup{{"http://127.0.0.1:" + std::to_string(port_) + "/ok"}},
                                    f_.roots()),
               builtin::ValueError);
}

// Threads of one process fetching one digest at once (the window's worker and a flashing run)
// each write their own temporary file: no download truncates or renames away another's.
TEST_F(Download, ConcurrentDownloadsOfOneDigestAllSucceed) {
  f_.place("good.zip", f_.root() / "served" / "settingsdefs", DIGEST + ".zip");
  const DataRoots r = f_.roots();
  const fs::path cached = r.hestrel_cache / "settingsdefs" / (DIGEST + ".zip");
  constexpr int THREADS = 4;
  // Six rounds give overlapping downloads more chances to collide.
  for (int round = 0; round < 6; ++round) {
    // The atomic counter is a start barrier: each thread spins until all four have started, so
    // their downloads overlap.
    std::atomic<int> ready{0};
    std::vector<std::string> failures(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
      threads.emplace_back([&, t] {
        ++ready;
        while (ready < THREADS) std::this_thread::yield();
        try {
          // Each thread writes only its own slot in failures, so no lock is needed; an empty
          // string means success.
          if (get_file_from_digest(DomainID::fwparam, DIGEST, DigestLookup{{base("ok")}}, r) != cached) {
            failures[static_cast<std::size_t>(t)] = "another path";
          }
        } catch (const Error& e) {
          failures[static_cast<std::size_t>(t)] = e.message();
        }
      });
    }
    for (auto& t : threads) t.join();
    for (const auto& failure : failures) EXPECT_EQ(failure, "") << "round " << round;
    EXPECT_EQ(cached_files(), 1u) << "round " << round;  // no temporary file left behind
    // The cached file is removed so the next round downloads again.
    fs::remove(cached);
  }
}

}  // namespace
}  // namespace revoziz::user_platform
