// Streamed downloads with request headers, against the local HTTPS peer of the update tests.
#include <gtest/gtest.h>

#include "revoziz/exceptions.hpp"
#include "revoziz/net/http.hpp"
#include "revoziz/net/tuf_repository.hpp"

namespace revoziz::net {
namespace {

namespace fs = std::filesystem;
using revoziz::testing::TufRepository;

// Each test gets a new fixture, with its own TufRepository and peer, so requests() holds only that
// test's requests.
class HttpDownloadNet : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(repo_.repo() / "served");
    // The file is written before any request; the peer serves it as /repo/file.bin, as the logged
    // path in the first test shows.
    std::ofstream(repo_.repo() / "served" / "file.bin", std::ios::binary) << body_;
  }
  // Appends every piece the sink receives to got, in order, so got ends up holding whatever part
  // of the body was delivered.
  HttpResponse get(const std::string& path, const HttpDownload& request, Bytes& got) {
    return http_download(repo_.base() + "/" + path, request,
                         [&](ByteView piece) { got.insert(got.end(), piece.begin(), piece.end()); });
  }

  TufRepository repo_;
  std::string body_ = std::string(300000, 'x') + "end";
};

TEST_F(HttpDownloadNet, StreamsTheBodyWithTheHeaders) {
  Bytes got;
  // The cap equals the body size, 300003 bytes, so the whole body is allowed. The response's own
  // body stays empty because the data went to the sink.
  const HttpResponse r = get("file.bin", {{{"Authorization", "Bearer abc"}}, body_.size()}, got);
  EXPECT_EQ(r.outcome, HttpOutcome::ok);
  EXPECT_TRUE(r.body.empty());
  EXPECT_EQ(std::string(got.begin(), got.end()), body_);
  ASSERT_EQ(repo_.requests().size(), 1u);
  // Each log line ends with the path and the Authorization value, which shows the header reached
  // the peer unchanged.
  EXPECT_TRUE(repo_.requests()[0].ends_with("/repo/file.bin Bearer abc"));
}

TEST_F(HttpDownloadNet, MoreThanTheCapEndsTheTransfer) {
  Bytes got;
  // A cap one byte short, 300002, ends the transfer with too_large. The sink may already hold part
  // of the body, but never all of it.
  EXPECT_EQ(get("file.bin", {{}, body_.size() - 1}, got).outcome, HttpOutcome::too_large);
  EXPECT_LT(got.size(), body_.size());
}

TEST_F(HttpDownloadNet, AnErrorStatusIsNotHandedOn) {
  Bytes got;
  // The 404 body goes to no sink, and the small cap of 4 plays no part in this.
  const HttpResponse r = get("missing.bin", {{}, 4}, got);
  EXPECT_EQ(r.outcome, HttpOutcome::http_error);
  EXPECT_EQ(r.status, 404);
  EXPECT_TRUE(got.empty());
}

TEST_F(HttpDownloadNet, ASinkErrorStopsTheTransferAndPropagates) {
  std::size_t calls = 0;
  EXPECT_THROW(http_download(repo_.base() + "/file.bin", {{}, body_.size()},
                             [&](ByteView) {
                               ++calls;
                               throw builtin::OSError("disk full");
                             }),
               builtin::OSError);
  // Exactly one call shows that the sink's exception leaves http_download at the first piece, with
  // no later pieces delivered.
  EXPECT_EQ(calls, 1u);
}

TEST_F(HttpDownloadNet, HeadersThatCouldSmuggleAnotherAreRefusedBeforeSending) {
  // The refused headers are a CR LF in a value, an LF in a name, an empty name, a colon in a name
  // and a NUL byte in a value; each one throws ValueError.
  const HttpHeaders bad[] = {{{"Authorization", "Bearer a\r\nX-Evil: 1"}}, {{"X\nY", "v"}}, {{"", "v"}},
                             {{"A:B", "v"}}, {{"A", std::string("a\0b", 3)}}};
  for (const auto& headers : bad) {
    Bytes got;
    EXPECT_THROW(get("file.bin", {headers, 10}, got), builtin::ValueError);
  }
  // The empty log shows that none of the five header sets reached the peer.
  EXPECT_TRUE(repo_.requests().empty());
}

}  // namespace
}  // namespace revoziz::net
