// Laying event schedules against a simulated device over a real pseudo-terminal: the order of
// the events, what is out of scope or completed, the settings event without a file (reset, and
// the restore read back from a CC2538), the rows, and planning a file for a device.
#include "revoziz/flashing/schedule/schedule.hpp"

#include <fstream>
#include <memory>

#include <gtest/gtest.h>

#include "revoziz/comm/simulated_device.hpp"
#include "revoziz/comm/test_support.hpp"
#include "revoziz/exceptions.hpp"
#include "revoziz/flashing/engine_fixtures.hpp"
#include "revoziz/flashing/event/settings_fixtures.hpp"
#include "revoziz/flashing/procedure/pty_communicator.hpp"
#include "revoziz/flashing/silence_aware_clock.hpp"
#include "revoziz/gen/nurvbus3c/constants.hpp"
#include "revoziz/temp_folder.hpp"
#include "tools/devsim/device.hpp"
#include "tools/devsim/mcu.hpp"

namespace revoziz::flashing::schedule {
namespace {

namespace nb = gen::nurvbus3c;
using comm::nurvbus::Session;
using event::Action;
using revoziz::testing::LogCapture;
using util::logging::DEBUG;
using util::logging::ERROR;
using util::logging::INFO;
using util::logging::WARNING;

// What an event is, for comparing schedules: payload type and MCU (0 without a bid).
using Slot = std::pair<PayloadType, int>;

// Flattens a schedule's events into comparable pairs. An event without a bid counts as MCU 0,
// which no MCU in these fixtures uses, so the settings reset shows up as {SETTINGS, 0}.
std::vector<Slot> slots(const std::vector<std::shared_ptr<event::BaseEvent>>& events) {
  std::vector<Slot> out;
  for (const auto& e : events) out.emplace_back(e->get_payload_type(), e->bid ? e->bid->mcu_ordinal : 0);
  return out;
}

// A bid of the plan's offer that needs no override: an upgrade within the target's project.
bid::Bid upgrade(PayloadType type, int mcu, std::size_t offer_index) {
  // Builds a bid that needs no override. `offer_index` picks the offer in the report's plan that
  // this bid schedules, so clearing it later puts the bid out of scope.
  bid::Bid b;
  b.payload_type = type;
  b.mcu_ordinal = mcu;
  b.offer_index = offer_index;
  b.screening_verdict = {true, true, true, false, false};
  b.medial = true;
  b.upgrade = true;
  return b;
}

// A layout-2 production-data record whose device id is `id`.
Bytes production_data2(std::uint32_t id) {
  // Starts with 108 zero bytes and puts the layout byte 2 first. The id goes into bytes 36 to 39,
  // lowest byte first: for 4321 (0x10E1) these are E1 10 00 00.
  Bytes out(108, 0);
  out[0] = 2;
  for (int i = 0; i < 4; ++i) out[36 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(id >> (8 * i));
  return out;
}

// Shorthand for the simulated version record. Only the first three fields vary between the MCUs.
devsim::Version version(int major, int minor, int v) { return devsim::Version{major, minor, v, 0, 'A'}; }

// A device on its own pseudo-terminal with its MCU side, on the manual clock.
class Schedules : public ::testing::Test {
 protected:
  // MCU 1 (main, of `main_type`) with MCUs 2 and 3 behind its interface 0.
  void start(int main_type = 0x1200) {
    // MCU 1 is made the main one; the tables later show it as "1 (main)".
    devsim::Profile p;
    p.main = 1;
    p.mcus = {revoziz::testing::mcu(1, 0x20, main_type, 1), revoziz::testing::mcu(2),
              revoziz::testing::mcu(3)};
    // The simulated data is edited before `device_->start()`, so the device serves these versions
    // from its first frame.
    device_ = std::make_unique<devsim::Device>(std::move(p));
    sim_ = std::make_unique<devsim::McuSide>(*device_, revoziz::testing::GUARDS);
    sim_->edit(1, [](devsim::McuData& d) {
      d.interfaces = {{2, 2, 0, 512, 512}};
      // These versions are the ones the profile below names per MCU, e.g. 650/50/4 for
      // "SW0650-50v04", so the profile and the device agree.
      d.version2 = version(650, 50, 4);
      d.production_data = {{0, production_data2(4321)}};
    });
    sim_->edit(2, [](devsim::McuData& d) { d.version2 = version(651, 1, 2); });
    sim_->edit(3, [](devsim::McuData& d) { d.version2 = version(652, 1, 1); });
    device_->start();
    // The communicator is only opened after the device is running, on the pseudo-terminal path
    // that `start()` created.
    comm_ = std::make_unique<comm::nurvbus::Communicator>(revoziz::testing::pty_communicator(device_->path()));
  }
  void TearDown() override {
    // Tests that never call `start()` leave `device_` empty, so this stop is guarded.
    if (device_) device_->stop();
  }

  // The profile the tests lay from: firmware on every MCU, assets on MCU 2, a plug-in on MCU 3.
  static profile::Profile profile(bool plugin_known = true) {
    // MCU 1 runs SW0650-50v04, MCU 2 SW0651-01v02 and MCU 3 SW0652-01v01. Assets are held on MCU
    // 2, and a plug-in on MCU 3 unless `plugin_known` is false.
    auto p = revoziz::testing::device({{1, "SW0650-50v04"}, {2, "SW0651-01v02"}, {3, "SW0652-01v01"}});
    revoziz::testing::hold(p, 2, PayloadType::ASSETS, "DDB0001-02v03");
    if (plugin_known) revoziz::testing::hold(p, 3, PayloadType::HABI_PLUGIN, "PX0003-0001v01");
    return p;
  }

  // Firmware for MCUs 1 and 2, assets for MCU 2 and a plug-in for MCU 3, in that report order.
  static bid::Report report() {
    bid::Report r;
    // The offers take indices 0 to 3 in this order, and each file is one version above what the
    // profile holds.
    r.plan = revoziz::testing::plan({revoziz::testing::offer("SW0650-50v05.bin"),
                                     revoziz::testing::offer("DDB0001-02v04.blob", PayloadType::ASSETS),
                                     revoziz::testing::offer("PX0003-0001v02.bin", PayloadType::HABI_PLUGIN),
                                     revoziz::testing::offer("SW0651-01v03.bin")});
    // Each bid points at its offer by index: MCU 1 firmware → 0, MCU 2 assets → 1, MCU 3 plug-in →
    // 2, MCU 2 firmware → 3. The report lists them in this order.
    r.bids = {upgrade(PayloadType::FIRMWARE, 1, 0), upgrade(PayloadType::ASSETS, 2, 1),
              upgrade(PayloadType::HABI_PLUGIN, 3, 2), upgrade(PayloadType::FIRMWARE, 2, 3)};
    return r;
  }

  EventSchedule lay(const profile::Profile& p, const bid::Report& r, const ScheduleOptions& options = {}) {
    // Laying runs inside a session, because `new_` may talk to the device, e.g. to read settings
    // blocks back for a restore.
    return comm_->communicate([&](Session& s) { return EventSchedule::new_(p, s, r, options); });
  }

  std::unique_ptr<devsim::Device> device_;
  std::unique_ptr<devsim::McuSide> sim_;
  std::unique_ptr<comm::nurvbus::Communicator> comm_;
  // The MCU that answers nothing; waits for it cost no real time.
  int silent_mcu_ = 0;
  // The clock asks this predicate whether the device is waiting on the silent MCU. It is true only
  // once a device exists, an MCU is marked silent, and the last request was not level 1 and went
  // to that MCU.
  util::ScopedClock scoped_{std::make_shared<revoziz::testing::SilenceAwareClock>([this] {
    if (!device_ || silent_mcu_ == 0) return false;
    const auto requests = device_->requests();
    return !requests.empty() && !requests.back().level1 && requests.back().addr == silent_mcu_;
  })};
  // Guard values and the log capture are members, so they last for the whole test. The capture
  // only collects the schedule module's logger.
  gen::nurvbus3c::ScopedGuardValues guards_{revoziz::testing::guard_values()};
  LogCapture log_{"revoziz.flashing.schedule"};
};

TEST_F(Schedules, AssetsFirstThenReportOrderAndTheResetLast) {
  start();
  const auto s = lay(profile(), report());
  // Assets on MCU 2 come first, then the remaining bids in report order, and the no-bid reset
  // comes last.
  EXPECT_EQ(slots(s.get_events()),
            (std::vector<Slot>{{PayloadType::ASSETS, 2},
                               {PayloadType::FIRMWARE, 1},
                               {PayloadType::HABI_PLUGIN, 3},
                               {PayloadType::FIRMWARE, 2},
                               {PayloadType::SETTINGS, 0}}));
  ASSERT_EQ(s.settings.size(), 1u);
  // The reset comes from the options alone: it has no bid and stands after every write.
  EXPECT_FALSE(s.settings[0]->bid);
  EXPECT_EQ(s.settings[0]->action, Action::RESET);
  for (const auto& e : s.nonsettings) EXPECT_EQ(e->action, Action::WRITE) << e->str();
  // The reset is an action too; only settings are left out when asked.
  EXPECT_EQ(s.count_actions(), 5);
  EXPECT_EQ(s.count_actions(false), 4);
  // Every MCU answered, so no target is listed.
  EXPECT_TRUE(s.get_nonreplying_targets().empty());
  // These are the ordering keys of the first (assets) event and of the trailing reset.
  EXPECT_EQ(EventSchedule::_presentation_order(*s.nonsettings[0]), std::make_pair(2, 2));
  EXPECT_EQ(EventSchedule::_presentation_order(*s.settings[0]), std::make_pair(0, 3));

  // The defaulted `==` compares only the four text columns, leaving out the event pointer each
  // table row carries.
  struct Row {
    std::string mcu, on_device, on_file, action;
    bool operator==(const Row&) const = default;
  };
  std::vector<Row> rows;
  const auto table = s.get_table();
  for (const auto& r : table) rows.push_back({r.mcu, r.on_device, r.on_file, r.action});
  // The main MCU is marked in the MCU column, and the reset row has dashes where no MCU or file
  // applies.
  EXPECT_EQ(rows, (std::vector<Row>{
                      {"2", "DDB0001-02v03", "DDB0001-02v04", "Write new assets"},
                      {"1 (main)", "SW0650-50v04", "SW0650-50v05", "Write new firmware"},
                      {"3", "PX0003-0001v01", "PX0003-0001v02", "Write new plugin"},
                      {"2", "SW0651-01v02", "SW0651-01v03", "Write new firmware"},
                      {"—", "Settings", "—", "Reset settings"},
                  }));
  ASSERT_EQ(table.size(), 5u);
  // Table rows point at the schedule's own events, in the same order as `get_events()`.
  EXPECT_EQ(table[0].event.get(), s.nonsettings[0].get());
  EXPECT_EQ(table[4].event.get(), s.settings[0].get());
}

TEST_F(Schedules, OutOfScopeRequestedAndCompletedBidsAreLeftOut) {
  start();
  auto out_of_scope = report();
  // Without an offer index the plug-in bid is out of scope. It is dropped quietly: the case
  // expects no debug message.
  out_of_scope.bids[2].offer_index.reset();
  const ScheduleOptions defaults;
  ScheduleOptions mcu2;
  // Restricting to MCU 2 keeps both its assets and its firmware and still adds the reset. Bids for
  // the other MCUs are dropped with a debug line each.
  mcu2.mcu_ordinal = 2;
  ScheduleOptions firmware2_done;
  firmware2_done.completed = {{PayloadType::FIRMWARE, 2}};
  ScheduleOptions reset_done;
  // A completed pair with no MCU stands for the no-bid settings event, i.e. the reset.
  reset_done.completed = {{PayloadType::SETTINGS, std::nullopt}};
  ScheduleOptions no_reset;
  no_reset.reset_settings = false;
  // Completed on MCU 1 is not completed on MCU 2.
  ScheduleOptions firmware1_done;
  // Assets on MCU 1 has no bid here, so only the firmware entry suppresses anything. MCU 2's
  // firmware stays.
  firmware1_done.completed = {{PayloadType::FIRMWARE, 1}, {PayloadType::ASSETS, 1}};

  struct Case {
    std::string name;
    // Each case holds its own copy of the report, so the out-of-scope change does not leak into
    // other cases.
    const bid::Report report;
    ScheduleOptions options;
    std::vector<Slot> events;
    std::vector<std::string> debug;
  };
  const std::vector<Case> cases{
      {"out of scope", out_of_scope, defaults,
       {{PayloadType::ASSETS, 2}, {PayloadType::FIRMWARE, 1}, {PayloadType::FIRMWARE, 2}, {PayloadType::SETTINGS, 0}},
       {}},
      {"MCU 2 requested", report(), mcu2,
       {{PayloadType::ASSETS, 2}, {PayloadType::FIRMWARE, 2}, {PayloadType::SETTINGS, 0}},
       {"Not scheduling FIRMWARE event for MCU 1: MCU 2 requested.",
        "Not scheduling HABI_PLUGIN event for MCU 3: MCU 2 requested."}},
      {"firmware of MCU 2 completed", report(), firmware2_done,
       {{PayloadType::ASSETS, 2}, {PayloadType::FIRMWARE, 1}, {PayloadType::HABI_PLUGIN, 3}, {PayloadType::SETTINGS, 0}},
       {"Not scheduling FIRMWARE event for MCU 2: Completed earlier."}},
      {"firmware of MCU 1 completed", report(), firmware1_done,
       {{PayloadType::ASSETS, 2}, {PayloadType::HABI_PLUGIN, 3}, {PayloadType::FIRMWARE, 2}, {PayloadType::SETTINGS, 0}},
       {"Not scheduling FIRMWARE event for MCU 1: Completed earlier."}},
      {"reset completed", report(), reset_done,
       {{PayloadType::ASSETS, 2}, {PayloadType::FIRMWARE, 1}, {PayloadType::HABI_PLUGIN, 3}, {PayloadType::FIRMWARE, 2}},
       {"No-bid settings event completed earlier."}},
      {"no reset asked", report(), no_reset,
       {{PayloadType::ASSETS, 2}, {PayloadType::FIRMWARE, 1}, {PayloadType::HABI_PLUGIN, 3}, {PayloadType::FIRMWARE, 2}},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The log is cleared per case so each case's debug lines are compared on their own.
    log_.clear();
    const auto s = lay(profile(), c.report, c.options);
    EXPECT_EQ(slots(s.get_events()), c.events);
    EXPECT_EQ(log_.messages(DEBUG), c.debug);
  }
}

TEST_F(Schedules, UnknownIdentityShowsADashAndIsLoggedOnce) {
  start();
  // The profile leaves out the plug-in identity on MCU 3.
  const auto p = profile(false);
  auto r = report();
  // Keeping the first three bids drops MCU 2's firmware. The table then holds three writes and the
  // reset.
  r.bids.resize(3);
  const auto s = lay(p, r);
  const auto table = s.get_table();
  ASSERT_EQ(table.size(), 4u);
  EXPECT_EQ(table[2].mcu, "3");
  EXPECT_EQ(table[2].on_device, "—");
  EXPECT_EQ(table[2].on_file, "PX0003-0001v02");
  // With no identity on the device, the event carries no device software info, and its row shows a
  // dash for the device column.
  EXPECT_FALSE(s.nonsettings[2]->dev_swinfo);
  // A single INFO line, even though the MCU is looked up for both the event and the table.
  EXPECT_EQ(log_.messages(INFO), std::vector<std::string>{"Unknown KVID on device for 3."});
  // The known ones carry the profile's family.
  ASSERT_TRUE(s.nonsettings[1]->dev_swinfo);
  EXPECT_EQ(s.nonsettings[1]->dev_swinfo->family(), id::ProductFamily::ZV_TX);
}

TEST_F(Schedules, SilentTargetGetsNoActionAndIsListedForEachOfItsEvents) {
  start();
  // The device stops answering MCU 3, and the fixture's clock is told so that waits on it take no
  // real time.
  device_->set_silent(3);
  silent_mcu_ = 3;
  auto r = report();
  // A second bid on MCU 3, reusing offer 0, gives that silent MCU two events.
  r.bids.push_back(upgrade(PayloadType::FIRMWARE, 3, 0));
  const auto s = lay(profile(), r);
  // MCU 3 is listed once per event, hence twice.
  EXPECT_EQ(s.get_nonreplying_targets(), (std::vector<int>{3, 3}));
  // There are five non-settings events, and the two on MCU 3 lose their action: 5 − 2 = 3.
  EXPECT_EQ(s.count_actions(false), 3);
  const auto table = s.get_table();
  // The order is assets 2, firmware 1, plug-in 3, firmware 2, firmware 3, then the reset. Rows 2
  // and 4 are therefore MCU 3's.
  ASSERT_EQ(table.size(), 6u);
  for (const std::size_t i : {2u, 4u}) {
    EXPECT_EQ(table[i].mcu, "3");
    EXPECT_EQ(table[i].action, "No action; device NOT REPLYING");
  }
  EXPECT_EQ(table[3].action, "Write new firmware");
}

TEST_F(Schedules, SettingsOfferWithoutTheSettingsOverrideAddsNothing) {
  start();
  bid::Report r;
  // Never read: without the override the bid makes no events.
  r.plan = revoziz::testing::plan({revoziz::testing::offer("absent.settings", PayloadType::SETTINGS)},
                                  "absent.settings");
  r.bids = {upgrade(PayloadType::SETTINGS, 1, 0)};
  ScheduleOptions options;
  options.reset_settings = false;
  // Only INCOMPATIBLE is granted, and SETTINGS is not. With the reset also switched off, the
  // schedule comes out empty.
  options.overrides = {bid::Override::INCOMPATIBLE};
  const auto s = lay(profile(), r, options);
  EXPECT_TRUE(s.get_events().empty());
  EXPECT_EQ(s.count_actions(), 0);
  EXPECT_TRUE(s.get_table().empty());
}

TEST_F(Schedules, RestoreReadsTheBlocksOfACc2538MainBack) {
  // The main MCU is given the CC2538 type, the only main type in these tests for which a restore
  // is laid.
  start(nb::CPU_QUERY_CPUID_CC2538_NF11);
  const Bytes b0{0x01, 0x02, 0x03}, b1{0x0A, 0x0B}, b2{0x7F};
  // Three settings blocks at indices 0, 1 and 2, which the restore event must carry back
  // unchanged.
  sim_->edit(1, [&](devsim::McuData& d) { d.settings = {{0, b0}, {1, b1}, {2, b2}}; });
  ScheduleOptions restore;
  restore.reset_settings = false;
  restore.restore_settings = true;
  // After a write to another MCU, so the blocks must be read from the main one.
  auto r = report();
  // The only bid is MCU 2's firmware (offer 3), so nothing in the schedule writes to MCU 1.
  r.bids = {upgrade(PayloadType::FIRMWARE, 2, 3)};
  // The request log is cleared so that only frames sent while laying are checked below.
  device_->clear_requests();
  const auto s = lay(profile(), r, restore);
  ASSERT_EQ(s.settings.size(), 1u);
  const auto* e = dynamic_cast<const event::V2SettingsEvent*>(s.settings[0].get());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->action, Action::RESTORE);
  EXPECT_FALSE(e->bid);
  ASSERT_TRUE(e->block_list);
  // One entry per block set on MCU 1, in index order.
  ASSERT_EQ(e->block_list->size(), 3u);
  const std::vector<Bytes> expected{b0, b1, b2};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ((*e->block_list)[i].index, static_cast<std::int64_t>(i));
    EXPECT_EQ((*e->block_list)[i].data, expected[i]);
  }
  std::vector<std::pair<int, std::uint16_t>> reads;
  for (const auto& f : device_->requests()) {
    if (f.code == 0x0310 || f.code == 0x0311) reads.emplace_back(f.addr, f.code);
  }
  // All reads go to MCU 1: one 0x0310 frame and then three 0x0311 frames, matching the three
  // blocks.
  EXPECT_EQ(reads, (std::vector<std::pair<int, std::uint16_t>>{{1, 0x0310}, {1, 0x0311}, {1, 0x0311}, {1, 0x0311}}));
  const auto rows = s.get_table();
  ASSERT_EQ(rows.size(), 2u);
  // Row 0 is the firmware write and row 1 the restore.
  EXPECT_EQ(rows[1].action, "Restore settings");
  EXPECT_EQ(rows[1].on_device, "Settings");
  // A reset asked as well wins: nothing is read.
  device_->clear_requests();
  // With both flags set, the schedule lays a reset and sends no 0x0310 frame.
  restore.reset_settings = true;
  const auto reset = lay(profile(), r, restore);
  ASSERT_EQ(reset.settings.size(), 1u);
  EXPECT_EQ(reset.settings[0]->action, Action::RESET);
  for (const auto& f : device_->requests()) EXPECT_NE(f.code, 0x0310);
}

TEST_F(Schedules, RestoreIsNotApplicableToOtherMainTypes) {
  start();
  // A settings block is present, so the restore is refused because of the main MCU's type, not for
  // lack of data.
  sim_->edit(1, [](devsim::McuData& d) { d.settings = {{0, Bytes{1}}}; });
  ScheduleOptions restore;
  restore.reset_settings = false;
  restore.restore_settings = true;
  bid::Report r;
  device_->clear_requests();
  // An empty report and no reset leave only the restore, and it is not applicable here.
  const auto s = lay(profile(), r, restore);
  EXPECT_TRUE(s.get_events().empty());
  EXPECT_TRUE(log_.has(DEBUG, "Restoration of settings is not applicable to MCU type 1200."));
  // Neither read code is sent to the device.
  for (const auto& f : device_->requests()) EXPECT_TRUE(f.code != 0x0310 && f.code != 0x0311) << f.code;
}

// A version-3 settings file for firmware and plug-in parameters, with the project data of both
// domains in the working folder, where the lookup searches first.
class SettingsFiles : public Schedules {
 protected:
  // The working folder is switched to the prepared files for each test and put back in the
  // destructor. It is process-wide state, so `previous_` must be captured before the switch.
  SettingsFiles() : previous_(std::filesystem::current_path()) { std::filesystem::current_path(files_.made()); }
  // The folder is restored in the destructor body, before the members, `files_` among them, are
  // destroyed.
  ~SettingsFiles() override { std::filesystem::current_path(previous_); }

  // Only the report half of the pair is needed here.
  bid::Report settings_report() const { return files_.report().first; }

  // Grants the SETTINGS override, without which a settings offer adds no events, and sets the
  // completed pairs for a case.
  static ScheduleOptions with_settings(Completed completed = {}) {
    ScheduleOptions o;
    o.overrides = {bid::Override::SETTINGS};
    o.completed = std::move(completed);
    return o;
  }

  revoziz::testing::settings_events::SettingsFiles files_;
  std::filesystem::path previous_;
};

TEST_F(SettingsFiles, FirmwareAndPluginParametersGiveTwoRowsAfterTheReset) {
  start();
  const auto s = lay(profile(), settings_report(), with_settings());
  // Here the reset comes first, followed by the firmware and plug-in parameters on MCU 1.
  EXPECT_EQ(slots(s.get_events()),
            (std::vector<Slot>{{PayloadType::SETTINGS, 0}, {PayloadType::SETTINGS, 1}, {PayloadType::PLUGIN_SETTINGS, 1}}));
  std::vector<std::vector<std::string>> rows;
  for (const auto& r : s.get_table()) rows.push_back({r.mcu, r.on_device, r.on_file, r.action});
  EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{
                      {"—", "Settings", "—", "Reset settings"},
                      {"1 (main)", "Settings", "Settings for firmware", "Write new settings"},
                      {"1 (main)", "Settings", "Settings for plugin", "Write new settings"},
                  }));
  using revoziz::testing::settings_events::lower;
  const std::vector<std::string> digests{lower(revoziz::testing::settings_events::FW_DIGEST),
                                         lower(revoziz::testing::settings_events::PLUGIN_DIGEST)};
  for (std::size_t i = 1; i < 3; ++i) {
    const auto* e = dynamic_cast<const event::V3SettingsEvent*>(s.settings[i].get());
    ASSERT_NE(e, nullptr);
    // Each event's `compat_id` is the lowercase form of its domain's digest: firmware for index 1,
    // plug-in for index 2.
    EXPECT_EQ(e->compat_id, digests[i - 1]);
    EXPECT_EQ(e->block_list.size(), 1u);
  }
  // All three events are settings, so leaving settings out counts 0.
  EXPECT_EQ(s.count_actions(), 3);
  EXPECT_EQ(s.count_actions(false), 0);
}

TEST_F(SettingsFiles, EachSettingsKindIsCompletedOnItsOwn) {
  start();
  struct Case {
    Completed completed;
    std::vector<Slot> events;
    std::vector<std::string> debug;
  };
  // Every case has at least one debug line, which `SCOPED_TRACE(c.debug.front())` below relies on.
  const std::vector<Case> cases{
      // The plug-in parameters failed in the attempt that wrote the firmware parameters.
      {{{PayloadType::SETTINGS, 1}},
       {{PayloadType::SETTINGS, 0}, {PayloadType::PLUGIN_SETTINGS, 1}},
       {"Not scheduling SETTINGS event for MCU 1: Completed earlier."}},
      {{{PayloadType::PLUGIN_SETTINGS, 1}},
       {{PayloadType::SETTINGS, 0}, {PayloadType::SETTINGS, 1}},
       {"Not scheduling PLUGIN_SETTINGS event for MCU 1: Completed earlier."}},
      // The reset's pair is its own: completing it leaves the file's settings in place.
      {{{PayloadType::SETTINGS, std::nullopt}},
       {{PayloadType::SETTINGS, 1}, {PayloadType::PLUGIN_SETTINGS, 1}},
       {"No-bid settings event completed earlier."}},
      {{{PayloadType::SETTINGS, 1}, {PayloadType::PLUGIN_SETTINGS, 1}, {PayloadType::SETTINGS, std::nullopt}},
       {},
       {"Not scheduling SETTINGS event for MCU 1: Completed earlier.",
        "Not scheduling PLUGIN_SETTINGS event for MCU 1: Completed earlier.",
        "No-bid settings event completed earlier."}},
  };
  for (const auto& c : cases) {
    // The first expected debug line names the case in failure output.
    SCOPED_TRACE(c.debug.front());
    log_.clear();
    // The same file is laid each time; only the completed pairs change.
    const auto s = lay(profile(), settings_report(), with_settings(c.completed));
    EXPECT_EQ(slots(s.get_events()), c.events);
    EXPECT_EQ(log_.messages(DEBUG), c.debug);
  }
}

class PlanningAFile : public Schedules {
 protected:
  std::filesystem::path file(const std::string& name) {
    const auto path = dir_.path() / name;
    // Writes a 64-byte file of a single repeated byte under the temporary folder and returns its
    // path.
    std::ofstream(path, std::ios::binary) << std::string(64, '\x5A');
    return path;
  }
  revoziz::testing::TempFolder dir_;
};

TEST_F(PlanningAFile, ProfilesEvaluatesAndLaysTheSchedule) {
  start();
  ScheduleOptions options;
  options.reset_settings = false;
  // No profile is given, so the device is profiled first. The evaluator is left empty and the
  // reset is off.
  const auto s = EventSchedule::from_com_and_file(*comm_, file("SW0650-50v05.bin"), std::nullopt, {}, options);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->initial_profile.mcu_ordinal_main, 1);
  // The profile read from the device matches the simulated version of MCU 1.
  EXPECT_EQ(s->initial_profile.kvid_of(1, PayloadType::FIRMWARE), id::KVID::from_str("SW0650-50v04"));
  // The other MCUs run another project: their bids stand, with no action.
  EXPECT_EQ(slots(s->get_events()),
            (std::vector<Slot>{{PayloadType::FIRMWARE, 1}, {PayloadType::FIRMWARE, 2}, {PayloadType::FIRMWARE, 3}}));
  // Only the main MCU's firmware is an action.
  EXPECT_EQ(s->count_actions(), 1);
  const auto rows = s->get_table();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].mcu, "1 (main)");
  EXPECT_EQ(rows[0].on_device, "SW0650-50v04");
  EXPECT_EQ(rows[0].action, "Write new firmware");
  EXPECT_EQ(rows[1].mcu, "2");
  EXPECT_EQ(rows[1].on_device, "SW0651-01v02");
  // The other MCUs' rows still name the file, with "No action".
  EXPECT_EQ(rows[1].on_file, "SW0650-50v05");
  EXPECT_EQ(rows[1].action, "No action");
}

TEST_F(PlanningAFile, NoReportGivesNoneAndASilentDeviceIsRaisedOn) {
  start();
  const auto path = file("SW0650-50v05.bin");
  int evaluated = 0;
  // Counts its calls, checks that it gets the plan for this file and the granted SETTINGS
  // override, and returns no report.
  const Evaluator none = [&](const profile::Profile&, std::shared_ptr<const plan::FilePlan> plan,
                             bid::Overrides granted) -> std::optional<bid::Report> {
    ++evaluated;
    EXPECT_EQ(plan->path, path);
    EXPECT_TRUE(granted.contains(bid::Override::SETTINGS));
    return std::nullopt;
  };
  ScheduleOptions options;
  options.overrides = {bid::Override::SETTINGS};
  device_->clear_requests();
  // No report gives no schedule, and an error naming the file is logged.
  EXPECT_FALSE(EventSchedule::from_com_and_file(*comm_, path, profile(), none, options));
  EXPECT_EQ(evaluated, 1);
  EXPECT_TRUE(log_.has(ERROR, "Cannot flash from SW0650-50v05.bin."));
  // With a profile given and no report, the device is never asked.
  EXPECT_TRUE(device_->requests().empty());

  // A device of no known family gives no profile, so nothing to evaluate against.
  sim_->edit(1, [](devsim::McuData& d) { d.version2->product_family = 0; });
  log_.clear();
  EXPECT_FALSE(EventSchedule::from_com_and_file(*comm_, path, std::nullopt, none));
  EXPECT_EQ(evaluated, 1);
  EXPECT_TRUE(log_.has(ERROR, "Cannot flash from SW0650-50v05.bin."));

  // MCU 1, the main one, now answers nothing, so starting a session fails.
  device_->set_silent(1);
  // Nothing answers now: time-outs may come at once.
  util::ScopedClock silent(std::make_shared<util::ManualClock>(0.05));
  // With a profile given, the failure comes when contacting the device after profiling. It is
  // thrown as `SessionStartError` and logged as a warning.
  EXPECT_THROW(EventSchedule::from_com_and_file(*comm_, path, profile()), SessionStartError);
  EXPECT_TRUE(log_.has(WARNING, "Unable to contact device after profiling."));
}

}  // namespace
}  // namespace revoziz::flashing::schedule
