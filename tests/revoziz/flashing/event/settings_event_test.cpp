// Settings events against a simulated device over a real pseudo-terminal: the reset, the digest
// check, the block writes and a refused block, and the events a version-3 file of two domains
// yields (settings and project data written by Python's msgpack and zipfile).
#include "revoziz/flashing/event/settings_event.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "revoziz/comm/simulated_device.hpp"
#include "revoziz/comm/test_support.hpp"
#include "revoziz/datamodel/fixture_files.hpp"
#include "revoziz/exceptions.hpp"
#include "revoziz/flashing/event/settings_fixtures.hpp"
#include "revoziz/flashing/procedure/area_recorder.hpp"
#include "revoziz/flashing/procedure/pty_communicator.hpp"
#include "revoziz/util/doc/read.hpp"

namespace revoziz::flashing::event {
namespace {

using revoziz::testing::pty_communicator;
using namespace revoziz::testing::settings_events;
namespace doc = util::doc;

// Makes n bytes counting up from first, wrapping through the uint8 cast; bytes(8, 0x10) gives 0x10
// to 0x17. Different starting values keep the blocks apart in the write log.
Bytes bytes(std::size_t n, std::uint8_t first) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(first + i);
  return out;
}

// A single main MCU 1 that serves both digests and holds the settings.
class SettingsOnDevice : public revoziz::testing::SimulatedDeviceTest {
 protected:
  SettingsOnDevice() : SimulatedDeviceTest(profile()) {
    sim_.edit(1, [&](devsim::McuData& d) {
      // Firmware and plug-in digests are served under 0x0314 and 0x031A. The stored blocks are 0
      // and 5, and only block 0 has a default, so a reset leaves block 0 alone with 0xD0.
      d.digests[0x0314] = digest_bytes(FW_DIGEST);
      d.digests[0x031A] = digest_bytes(PLUGIN_DIGEST);
      d.settings = {{0, Bytes{0xEE}}, {5, Bytes{0xEE}}};
      d.settings_defaults = {{0, Bytes{0xD0}}};
    });
  }
  static devsim::Profile profile() {
    devsim::Profile p;
    p.main = 1;
    p.mcus = {revoziz::testing::mcu(1)};
    return p;
  }

  template <class Fn>
  void in_session(Fn&& fn) {
    auto comm = pty_communicator(device_.path());
    comm.communicate([&](comm::nurvbus::Session& s) { fn(s); });
  }
  // Codes of the requests that are no handshake or mode change, in order.
  std::vector<std::uint16_t> settings_requests() const {
    std::vector<std::uint16_t> out;
    for (const auto& f : device_.requests()) {
      // Keeps frames that are not level1 and lie in 0x0311 to 0x031A, the range of the digest and
      // settings requests used here.
      if (!f.level1 && f.code >= 0x0311 && f.code <= 0x031A) out.push_back(f.code);
    }
    return out;
  }

  void TearDown() override {
    // The captured debug log is printed only for a failed test.
    if (!HasFailure()) return;
    for (const auto& line : log_.messages()) std::printf("  %s\n", line.c_str());
  }

  revoziz::testing::LogCapture log_{"revoziz", util::logging::DEBUG};
  revoziz::testing::AreaRecorder progress_;
};

TEST_F(SettingsOnDevice, ResetErasesEveryBlockInOneStepOfOne) {
  // Both kinds are built from an empty report and no bid; a reset needs no offer and no block
  // list.
  std::vector<std::shared_ptr<SettingsEvent>> events{std::make_shared<V3SettingsEvent>(bid::Report{}, std::nullopt),
                                                     std::make_shared<V2SettingsEvent>(bid::Report{}, std::nullopt)};
  int erasures = 0;
  for (const auto& event : events) {
    event->action = Action::RESET;
    EXPECT_EQ(event->characterize_action(), "Reset settings");
    EXPECT_EQ(event->characterize_offer(), "\u2014");
    // Clearing the recorder per event makes each check see only that event's area.
    progress_.areas.clear();
    in_session([&](comm::nurvbus::Session& s) { EXPECT_TRUE(event->execute(progress_, s)); });
    // Erasures accumulate across both events, so the expected count is 1 and then 2.
    EXPECT_EQ(sim_.data(1).settings_erasures, ++erasures);
    EXPECT_EQ(sim_.data(1).settings, (std::map<int, Bytes>{{0, Bytes{0xD0}}}));
    // The reset is reported as one ERASE area of size 1 at offset 0, fully done and reached.
    ASSERT_EQ(progress_.areas.size(), 1u);
    const auto& area = progress_.areas[0];
    EXPECT_EQ(area.type, StepType::ERASE);
    EXPECT_EQ(area.size, 1);
    EXPECT_EQ(area.offset, 0);
    EXPECT_EQ(area.done, 1);
    EXPECT_EQ(area.reached, 1);
  }
  const auto all = device_.requests();
  // Two resets mean exactly two 0x0313 requests, one per event.
  EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const devsim::Frame& f) { return !f.level1 && f.code == 0x0313; }),
            2);
}

TEST_F(SettingsOnDevice, SecondOfThreeBlocksRefusedEndsTheEventAfterTheFirst) {
  // block_status gives code 2 for block 1, which the device returns as a refusal.
  sim_.edit(1, [](devsim::McuData& d) { d.block_status = {{1, 2}}; });
  V3SettingsEvent event(bid::Report{}, std::nullopt);
  event.action = Action::WRITE;
  event.compat_id = lower(FW_DIGEST);
  event.block_list = {devset::Block(0, bytes(8, 0x10)), devset::Block(1, bytes(10, 0x20)),
                      devset::Block(2, bytes(12, 0x30))};
  in_session([&](comm::nurvbus::Session& s) { EXPECT_FALSE(event.execute(progress_, s)); });
  EXPECT_TRUE(log_.has(util::logging::ERROR, "Failed to write settings block 1: Firmware returned code 2."));
  // Only block 0 reaches the device; execute returns false at block 1, and block 2 is never sent.
  EXPECT_EQ(sim_.settings_writes(), (std::vector<std::pair<int, Bytes>>{{0, bytes(8, 0x10)}}));
  ASSERT_EQ(progress_.areas.size(), 1u);
  EXPECT_EQ(progress_.areas[0].type, StepType::BODY);
  // The area size is the total of all blocks, 8 + 10 + 12 = 30, while done and reached stop at
  // block 0's 8 bytes.
  EXPECT_EQ(progress_.areas[0].size, 30);
  EXPECT_EQ(progress_.areas[0].done, 8);
  EXPECT_EQ(progress_.areas[0].reached, 8);
  EXPECT_FALSE(sim_.data(1).settings.contains(2)) << "nothing after the refused block";
}

TEST_F(SettingsOnDevice, DigestIsCheckedInOneFormBeforeAnyWrite) {
  // Forty 'c' characters make a digest that differs from the device's.
  const std::string other = std::string(40, 'c');
  V3SettingsEvent event(bid::Report{}, std::nullopt);
  event.action = Action::WRITE;
  event.compat_id = other;
  event.block_list = {devset::Block(0, bytes(8, 0x10))};
  in_session([&](comm::nurvbus::Session& s) {
    try {
      // A digest mismatch throws SHA1Error instead of returning false; the message gives the
      // device's digest first and the list's second.
      event.execute(progress_, s);
      ADD_FAILURE() << "no SHA1Error";
    } catch (const SHA1Error& e) {
      EXPECT_EQ(std::string(e.what()),
                fmt::format("Device SHA-1 {} does not match prepared list\u2019s {}.", FW_DIGEST, other));
    }
  });
  // A failed digest check leaves no write and no progress area.
  EXPECT_TRUE(sim_.settings_writes().empty());
  EXPECT_TRUE(progress_.areas.empty());

  // The same digest in lower case passes; so does a legacy list, checked as SHA1_CONFIGURATION.
  event.compat_id = lower(FW_DIGEST);
  V2SettingsEvent legacy(bid::Report{}, std::nullopt);
  legacy.action = Action::WRITE;
  // The legacy list carries its digest inside the block list instead of in compat_id.
  legacy.block_list.emplace();
  legacy.block_list->sha1 = lower(FW_DIGEST);
  legacy.block_list->add_block(3, bytes(6, 0x40));
  in_session([&](comm::nurvbus::Session& s) {
    EXPECT_TRUE(event.execute(progress_, s));
    EXPECT_TRUE(legacy.execute(progress_, s));
  });
  // Both events write in one session in call order: block 0 from the V3 event, then block 3 from
  // the legacy list.
  EXPECT_EQ(sim_.settings_writes(), (std::vector<std::pair<int, Bytes>>{{0, bytes(8, 0x10)}, {3, bytes(6, 0x40)}}));
}

// The run checks every digest before the first event; executing then reads none of them again,
// and a later execution reads its own once more.
TEST_F(SettingsOnDevice, DigestCheckedBeforeExecutingIsReadOnce) {
  V3SettingsEvent event(bid::Report{}, std::nullopt);
  event.action = Action::WRITE;
  event.compat_id = FW_DIGEST;
  event.block_list = {devset::Block(0, bytes(8, 0x10))};
  // Counts the 0x0314 requests, the code under which MCU 1 serves the firmware digest.
  auto digest_reads = [&] {
    const auto codes = settings_requests();
    return std::count(codes.begin(), codes.end(), 0x0314);
  };
  in_session([&](comm::nurvbus::Session& s) {
    // check_digest reads the digest ahead of execute, as a run does before its first event.
    event.check_digest(s);
    EXPECT_EQ(digest_reads(), 1);
    EXPECT_TRUE(event.execute(progress_, s));
    // The first execute relies on that earlier check and sends no second read.
    EXPECT_EQ(digest_reads(), 1);
    EXPECT_TRUE(event.execute(progress_, s));
    // The second execute reads the digest again, which brings the count to 2.
    EXPECT_EQ(digest_reads(), 2);
  });
}

TEST_F(SettingsOnDevice, EmptyBlockListOpensNoAreaAndSucceeds) {
  V3SettingsEvent event(bid::Report{}, std::nullopt);
  event.action = Action::WRITE;
  event.compat_id = FW_DIGEST;
  // With no blocks, execute still checks and returns true, but it opens no area and writes
  // nothing.
  in_session([&](comm::nurvbus::Session& s) { EXPECT_TRUE(event.execute(progress_, s)); });
  EXPECT_TRUE(progress_.areas.empty());
  EXPECT_TRUE(sim_.settings_writes().empty());
}

TEST_F(SettingsOnDevice, FileOfTwoDomainsYieldsOneEventPerKindEachCheckedAgainstItsOwnDigest) {
  SettingsFiles files;
  const auto [report, b] = files.report();
  const auto events = settings_events_from_report(report, b, user_platform::DigestLookup{}, files.roots());
  // Two domains give two events in order: firmware settings first, then plug-in settings.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]->get_payload_type(), PayloadType::SETTINGS);
  EXPECT_EQ(events[1]->get_payload_type(), PayloadType::PLUGIN_SETTINGS);
  EXPECT_EQ(events[0]->characterize_offer(), "Settings for firmware");
  EXPECT_EQ(events[1]->characterize_offer(), "Settings for plugin");
  EXPECT_EQ(events[0]->characterize_action(), "Write new settings");
  for (const auto& e : events) EXPECT_EQ(e->action, Action::WRITE);
  const auto& fw = dynamic_cast<const V3SettingsEvent&>(*events[0]);
  const auto& plugin = dynamic_cast<const V3SettingsEvent&>(*events[1]);
  EXPECT_EQ(fw.compat_id, lower(FW_DIGEST));
  EXPECT_EQ(plugin.compat_id, lower(PLUGIN_DIGEST));
  ASSERT_EQ(fw.block_list.size(), 1u);
  ASSERT_EQ(plugin.block_list.size(), 1u);
  // Only the first six bytes of each block are compared here.
  EXPECT_EQ(Bytes(fw.block_list[0].data().begin(), fw.block_list[0].data().begin() + 6),
            (Bytes{0x07, 0x00, 0x09, 0x00, 0x00, 0x00}));
  EXPECT_EQ(Bytes(plugin.block_list[0].data().begin(), plugin.block_list[0].data().begin() + 6),
            (Bytes{0x03, 0x00, 0x04, 0x00, 0x00, 0x00}));

  in_session([&](comm::nurvbus::Session& s) {
    for (const auto& e : events) EXPECT_TRUE(e->execute(progress_, s));
  });
  // Each kind reads its own digest, then writes on its own interface.
  EXPECT_EQ(settings_requests(), (std::vector<std::uint16_t>{0x0314, 0x0312, 0x031A, 0x0319}));
  // Each kind's block 0 lands in its own store on the device, exactly as prepared.
  EXPECT_EQ(sim_.data(1).settings.at(0), fw.block_list[0].data());
  EXPECT_EQ(sim_.data(1).plugin_settings.at(0), plugin.block_list[0].data());

  // A plug-in digest that differs stops the plug-in's event alone.
  sim_.edit(1, [](devsim::McuData& d) { d.digests[0x031A] = Bytes(20, 0x11); });
  in_session([&](comm::nurvbus::Session& s) {
    // The firmware event still passes its own check; only the plug-in event throws.
    EXPECT_TRUE(events[0]->execute(progress_, s));
    EXPECT_THROW(events[1]->execute(progress_, s), SHA1Error);
  });

  // A bid whose verdict finds the file uninterpretable makes events that do nothing.
  bid::Bid refused = b;
  // Setting interpretable to false on a copy of the bid is enough to give every event the action
  // NONE.
  refused.screening_verdict.interpretable = false;
  for (const auto& e : settings_events_from_report(report, refused, user_platform::DigestLookup{}, files.roots())) {
    EXPECT_EQ(e->action, Action::NONE);
  }
}

TEST_F(SettingsOnDevice, VersionTwoFileYieldsOneEventWritingTheLegacyBlocks) {
  // A legacy definition and a version-2 map for it, by the datamodel tests' generator.
  const revoziz::testing::FixtureFiles v2("make_settings_v2.py", {"1D0F", "5A5A"});
  const std::string digest = "89ABCDEF0123456789ABCDEF0123456789ABCDEF";
  SettingsFiles files;
  const auto roots = files.roots(false);
  std::filesystem::create_directories(roots.kv_cache / "settingsdefs");
  // The definition is stored under the digest's name in kv_cache/settingsdefs, so the event can
  // find it there.
  std::filesystem::copy_file(v2.path("definition.zip"), roots.kv_cache / "settingsdefs" / (digest + ".zip"));
  std::filesystem::copy_file(v2.path("full.json"), files.made() / "legacy.settings");
  auto [report, b] = files.report();
  // The plan is replaced by one parsed from the legacy file, while the bid from files.report() is
  // kept.
  report.plan = std::make_shared<plan::FilePlan>(plan::FilePlan::from_file(files.made() / "legacy.settings"));

  // A version-2 file gives a single V2 event, whose block list holds three blocks.
  const auto events = settings_events_from_report(report, b, user_platform::DigestLookup{}, roots);
  ASSERT_EQ(events.size(), 1u);
  const auto& legacy = dynamic_cast<const V2SettingsEvent&>(*events[0]);
  EXPECT_EQ(legacy.get_payload_type(), PayloadType::SETTINGS);
  EXPECT_EQ(legacy.characterize_offer(), "Settings");
  ASSERT_TRUE(legacy.block_list.has_value());
  ASSERT_EQ(legacy.block_list->size(), 3u);

  // The device is given the legacy digest so that the check inside execute passes.
  sim_.edit(1, [&](devsim::McuData& d) { d.digests[0x0314] = digest_bytes(digest); });
  in_session([&](comm::nurvbus::Session& s) { EXPECT_TRUE(events[0]->execute(progress_, s)); });
  const doc::Value expected = doc::from_json(v2.text("expected.json"));
  std::vector<std::pair<int, Bytes>> blocks;
  const char* names[] = {"Main", "Safe", "Plain"};
  for (int i = 0; i < 3; ++i) {
    // Expected blocks 0 to 2 are the hex texts of Main, Safe and Plain, in that order, from
    // expected.json.
    blocks.emplace_back(i, revoziz::testing::hex(expected.as_map().find("blocks")->as_map().find(names[i])->as_text()));
  }
  EXPECT_EQ(sim_.settings_writes(), blocks);
  // The digest read comes before any settings write.
  EXPECT_EQ(settings_requests().front(), 0x0314);
}

}  // namespace
}  // namespace revoziz::flashing::event
