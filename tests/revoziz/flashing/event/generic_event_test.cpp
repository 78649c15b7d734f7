// Generic events against a simulated device over a real pseudo-terminal: the decision made with
// the session (bootloader, unknown identity, the project the flash names or a flash that cannot
// be read), a state that changed since scheduling, and a whole write to a forwarded MCU.
#include "revoziz/flashing/event/generic_event.hpp"

#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include "revoziz/comm/simulated_device.hpp"
#include "revoziz/comm/test_support.hpp"
#include "revoziz/exceptions.hpp"
#include "revoziz/flashing/engine_fixtures.hpp"
#include "revoziz/flashing/procedure/area_recorder.hpp"
#include "revoziz/flashing/procedure/gd32_images.hpp"
#include "revoziz/flashing/procedure/pty_communicator.hpp"
#include "revoziz/temp_folder.hpp"

namespace revoziz::flashing::event {
namespace {

namespace nb = gen::nurvbus3c;
using revoziz::testing::GdImage;
using revoziz::testing::pty_communicator;

// The MCU under test; MCU 1 is the main MCU that forwards requests to it.
constexpr int TARGET = 2;
// The offset at which boot places the plug-in when one is asked for.
constexpr std::uint32_t PLUGIN_AT = 0x10000;

// The identity tests give as known; sw(3, 2) matches the image the fixture boots, and sw(5, 2)
// matches the written image.
id::KVID sw(int version, int pre) { return id::KVID(id::Project("SW", 683, 3), id::KVVersion(version, pre)); }

// A bid for MCU 2 of the plan's first offer; `needs_incompatible` makes the file's digests
// refuse the target, so that the bid needs INCOMPATIBLE.
bid::Bid bid_for(PayloadType type, bool needs_incompatible = false) {
  bid::Bid b;
  b.payload_type = type;
  // The namespace follows the type: SW for firmware, DDB for assets, and PX for any other type.
  b.payload_namespace = type == PayloadType::FIRMWARE ? "SW" : type == PayloadType::ASSETS ? "DDB" : "PX";
  b.mcu_ordinal = TARGET;
  b.offer_index = 0;
  b.screening_verdict.mcu_in_scope = true;
  b.screening_verdict.project_compared = true;
  b.screening_verdict.project_allowed = true;
  // Every other verdict flag passes, so scope and project allowance never decide a case.
  b.screening_verdict.interpretability_knowable = needs_incompatible;
  b.medial = true;
  b.upgrade = true;
  return b;
}

// A GD32F425 at 2 with flash behind a main MCU 1 that forwards to it.
class GenericEventOnDevice : public revoziz::testing::SimulatedDeviceTest {
 protected:
  GenericEventOnDevice() : SimulatedDeviceTest(profile()) {
    // MCU 1 gets a single interface entry naming TARGET, which lets requests reach MCU 2 through
    // it.
    sim_.edit(1, [&](devsim::McuData& d) { d.interfaces = {{1, TARGET, 0, 9000, 9000}}; });
    // The fixture starts with version 3 pre 2 running on MCU 2.
    boot(image(3, 2), true);
  }
  static devsim::Profile profile() {
    devsim::Profile p;
    p.main = 1;
    auto target = revoziz::testing::mcu(TARGET, 0x20, nb::CPU_QUERY_CPUID_GD32_F425);
    target.packet_max_len = 9000;
    p.mcus = {revoziz::testing::mcu(1, 0x20, 0x1200, 1), target};
    return p;
  }
  static GdImage image(int version, int pre) {
    GdImage i;
    i.fw_size = 0x5000;
    i.magic = 64;
    i.version_major = version;
    i.version_pre = pre;
    return i;
  }
  // Starts MCU 2 with the image in flash; a broken firmware CRC keeps it in its bootloader.
  // With a plug-in, its header names PX0001-0002. Unreadable: once started, MCU 2 answers NOK
  // to every MemoryRead, as the bootloaders of a CC2541 or an I/O board do.
  void boot(GdImage old, bool runs, bool plugin = false, bool readable = true) {
    if (plugin) old.plugin_offset = PLUGIN_AT;
    old.production_data = revoziz::testing::factory_record();
    Bytes flash = old.build();
    // Inverting one byte inside the firmware area is the corruption that the CRC remark above
    // relies on.
    if (!runs) flash[old.fw_offset + 0x100] ^= 0xFF;
    if (plugin) {
      const Bytes project{1, 0, 2, 0};  // major 1, minor 2, little-endian
      // Project 1.2 is what the bootloader_plugin case matches as PX0001-0002 and what PX0001-0003
      // does not match.
      std::copy(project.begin(), project.end(), flash.begin() + PLUGIN_AT + 68);
    }
    sim_.edit(TARGET, [&](devsim::McuData& d) {
      d.flash_model = true;
      d.flash = flash;
    });
    sim_.power_on(TARGET);
    // The flash is dropped only after power_on, so MCU 2 still starts from the image (running or
    // in its bootloader). Only the reads that follow are refused.
    if (!readable) {
      sim_.edit(TARGET, [](devsim::McuData& d) {
        d.flash_model = false;
        d.flash.clear();
      });
    }
  }

  // A report of one offer of `file` (written below the temporary folder as a single file when
  // `contents` is given) and the bid.
  bid::Report report(const std::string& file, PayloadType type, const bid::Bid& b, const Bytes* contents = nullptr) {
    bid::Report r;
    // With contents, the plan is parsed from a real file so that execute can read payload bytes.
    // Otherwise the fixture plan only names the file, which is enough for tests that just call
    // should_write.
    if (contents != nullptr) {
      const auto path = folder_.path() / file;
      std::ofstream(path, std::ios::binary)
          .write(reinterpret_cast<const char*>(contents->data()), static_cast<std::streamsize>(contents->size()));
      r.plan = std::make_shared<plan::FilePlan>(plan::FilePlan::from_file(path));
    } else {
      r.plan = revoziz::testing::plan({revoziz::testing::offer(file, type)});
    }
    r.bids = {b};
    return r;
  }

  template <class Fn>
  void in_session(Fn&& fn) {
    // Each call opens its own communicator on the pseudo-terminal, so a test can run several
    // sessions one after another.
    auto comm = pty_communicator(device_.path());
    comm.communicate([&](comm::nurvbus::Session& s) { fn(s); });
  }

  std::size_t requests(std::uint16_t code) const {
    std::size_t n = 0;
    // Counts only frames that are not level1 and carry the given code.
    for (const auto& f : device_.requests()) n += !f.level1 && f.code == code ? 1 : 0;
    return n;
  }

  void TearDown() override {
    // The captured debug log is printed only when the test failed.
    if (!HasFailure()) return;
    for (const auto& line : log_.messages()) std::printf("  %s\n", line.c_str());
  }

  revoziz::testing::LogCapture log_{"revoziz", util::logging::DEBUG};
  revoziz::testing::TempFolder folder_;
  revoziz::testing::AreaRecorder progress_;
};

TEST_F(GenericEventOnDevice, DecidesWithTheTargetsStateAndTheProjectItsFlashNames) {
  struct Case {
    const char* name;
    bool runs;  // else in its bootloader
    bool plugin;
    bool swinfo_known;
    std::string file;
    PayloadType type;
    bool needs_incompatible;
    Overrides granted;
    WriteDecision expected;
    DeviceStatus status;
    std::string row;  // empty: not checked
    bool readable = true;
  };
  const Overrides incompatible{Override::INCOMPATIBLE};
  // Summary of the table: in the bootloader, the target's own project is written with no override,
  // another project needs INCOMPATIBLE granted, and assets are never written. Unreadable flash
  // names no project, so firmware and plug-ins of other projects are written there. With an
  // unknown identity, a bid needing INCOMPATIBLE becomes "new firmware" only for the same project
  // or unreadable flash. A known identity needing INCOMPATIBLE is always refused.
  const Case cases[] = {
      {"bootloader_firmware", false, false, true, "SW0683-03v05.bin", PayloadType::FIRMWARE, false, {},
       {true, {}}, DeviceStatus::IN_BOOTLOADER, "Write firmware; device in bootloader"},
      {"bootloader_assets", false, false, true, "DDB0001-01v01.blob", PayloadType::ASSETS, false, {},
       {false, {}}, DeviceStatus::IN_BOOTLOADER, ""},
      {"bootloader_plugin", false, true, true, "PX0001-0002v01.bin", PayloadType::HABI_PLUGIN, false, {},
       {true, {}}, DeviceStatus::IN_BOOTLOADER, "Write plugin; device in bootloader"},
      {"bootloader_plugin_of_another_project", false, true, true, "PX0001-0003v01.bin", PayloadType::HABI_PLUGIN,
       false, {}, {false, {}}, DeviceStatus::IN_BOOTLOADER, ""},
      {"bootloader_firmware_of_another_project", false, false, true, "SW0650-50v05.bin", PayloadType::FIRMWARE,
       false, {}, {false, {}}, DeviceStatus::IN_BOOTLOADER, ""},
      {"bootloader_another_project_granted", false, false, true, "SW0650-50v05.bin", PayloadType::FIRMWARE, false,
       incompatible, {true, incompatible}, DeviceStatus::IN_BOOTLOADER,
       "Write firmware (HIGH RISK); device in bootloader"},
      {"unknown_identity_needing_incompatible", true, false, false, "SW0683-03v05.bin", PayloadType::FIRMWARE, true,
       {}, {true, {}}, DeviceStatus::NORMAL, "Write new firmware"},
      {"unknown_identity_another_project", true, false, false, "SW0650-50v05.bin", PayloadType::FIRMWARE, true, {},
       {false, {}}, DeviceStatus::NORMAL, ""},
      {"known_identity_needing_incompatible", true, false, true, "SW0683-03v05.bin", PayloadType::FIRMWARE, true, {},
       {false, {}}, DeviceStatus::NORMAL, ""},
      // A flash the MCU refuses to read names no project: the rescue rule alone decides.
      {"unreadable_bootloader_firmware_of_another_project", false, false, true, "SW0650-50v05.bin",
       PayloadType::FIRMWARE, false, {}, {true, {}}, DeviceStatus::IN_BOOTLOADER,
       "Write firmware; device in bootloader", false},
      {"unreadable_bootloader_plugin_of_another_project", false, false, true, "PX0001-0003v01.bin",
       PayloadType::HABI_PLUGIN, false, {}, {true, {}}, DeviceStatus::IN_BOOTLOADER, "", false},
      {"unreadable_bootloader_assets", false, false, true, "DDB0001-01v01.blob", PayloadType::ASSETS, false, {},
       {false, {}}, DeviceStatus::IN_BOOTLOADER, "", false},
      {"unreadable_unknown_identity_another_project", true, false, false, "SW0650-50v05.bin", PayloadType::FIRMWARE,
       true, {}, {true, {}}, DeviceStatus::NORMAL, "Write new firmware", false},
      {"unreadable_known_identity_needing_incompatible", true, false, true, "SW0683-03v05.bin", PayloadType::FIRMWARE,
       true, {}, {false, {}}, DeviceStatus::NORMAL, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case boots MCU 2 again from the same image, so no case inherits the previous case's
    // flash or mode.
    boot(image(3, 2), c.runs, c.plugin, c.readable);
    const bid::Bid b = bid_for(c.type, c.needs_incompatible);
    auto event = GenericEvent::from_report(report(c.file, c.type, b), b, {}, c.granted);
    // Leaving dev_swinfo unset is what the unknown-identity cases rely on.
    if (c.swinfo_known) event->dev_swinfo = id::SoftwareInfo(sw(3, 2));
    // should_write also sets dev_status, which is checked after the session ends.
    in_session([&](comm::nurvbus::Session& s) { EXPECT_EQ(event->should_write(s), c.expected); });
    EXPECT_EQ(event->dev_status, c.status);
    // The row is built from the decision's own overrides, so a granted INCOMPATIBLE shows up as
    // HIGH RISK.
    if (!c.row.empty()) {
      event->action = Action::WRITE;
      event->overrides_applied = c.expected.overrides;
      EXPECT_EQ(event->characterize_action(), c.row);
    }
  }
}

TEST_F(GenericEventOnDevice, SilentTargetIsNotReplyingAndGetsNoWrite) {
  const bid::Bid b = bid_for(PayloadType::FIRMWARE);
  auto event = GenericEvent::from_report(report("SW0683-03v05.bin", PayloadType::FIRMWARE, b), b);
  event->dev_swinfo = id::SoftwareInfo(sw(3, 2));
  // With MCU 2 silent, should_write refuses, and the NO_REPLY status it records appears in the row
  // even when there is no action.
  device_.set_silent(TARGET);
  expect_silence();
  in_session([&](comm::nurvbus::Session& s) { EXPECT_EQ(event->should_write(s), (WriteDecision{false, {}})); });
  EXPECT_EQ(event->dev_status, DeviceStatus::NO_REPLY);
  event->action = Action::NONE;
  EXPECT_EQ(event->characterize_action(), "No action; device NOT REPLYING");
}

TEST_F(GenericEventOnDevice, StateChangedSinceSchedulingRunsNoProcedure) {
  // Scheduled while MCU 2 sat in its bootloader; it now runs firmware, and the bid needs an
  // override that was not granted.
  const bid::Bid b = bid_for(PayloadType::FIRMWARE, true);
  const Bytes file = image(5, 2).build();
  // The file name and the built image both give version 5 pre 2, which differs from the 3 pre 2 on
  // the device.
  auto event = GenericEvent::from_report(report("SW0683-03v05pre2.bin", PayloadType::FIRMWARE, b, &file), b);
  event->action = Action::WRITE;
  // The stale bootloader status is what the check inside execute compares against the firmware it
  // now finds running.
  event->dev_status = DeviceStatus::IN_BOOTLOADER;
  event->dev_swinfo = id::SoftwareInfo(sw(3, 2));
  in_session([&](comm::nurvbus::Session& s) { EXPECT_FALSE(event->execute(progress_, s)); });
  EXPECT_TRUE(log_.has(util::logging::WARNING,
                       "Cannot execute write to MCU 2: Device state changed after scheduling."));
  // No area opened, no 0x0231 request and an empty write log: the refusal happens before any
  // procedure starts.
  EXPECT_TRUE(progress_.areas.empty());
  EXPECT_EQ(requests(0x0231), 0u);
  EXPECT_TRUE(sim_.data(TARGET).write_log.empty());

  // An event with no action is refused with an error rather than the warning above.
  event->action = Action::NONE;
  in_session([&](comm::nurvbus::Session& s) { EXPECT_FALSE(event->execute(progress_, s)); });
  EXPECT_TRUE(log_.has(util::logging::ERROR, "Cannot execute write: Not requested."));
}

TEST_F(GenericEventOnDevice, FirmwareToForwardedMcuEndsWithItsResetAndItReportsTheWrittenIdentity) {
  const bid::Bid b = bid_for(PayloadType::FIRMWARE);
  const Bytes file = image(5, 2).build();
  auto event = GenericEvent::from_report(report("SW0683-03v05pre2.bin", PayloadType::FIRMWARE, b, &file), b);
  event->action = Action::WRITE;
  event->dev_swinfo = id::SoftwareInfo(sw(3, 2));
  // str names only the payload type and the MCU, not the file.
  EXPECT_EQ(event->str(), "firmware to MCU 2");

  in_session([&](comm::nurvbus::Session& s) { EXPECT_TRUE(event->execute(progress_, s)); });

  // The message gives the start offset 00000000 and the file's full path in the temporary folder.
  EXPECT_TRUE(log_.has(util::logging::DEBUG, "Prepared payload data from 00000000 in " +
                                                 (folder_.path() / "SW0683-03v05pre2.bin").string() + "."));
  EXPECT_TRUE(log_.has(util::logging::DEBUG, "Running procedure \u201cgd32f1_hestbus\u201d."));
  EXPECT_TRUE(log_.has(util::logging::DEBUG, "Resetting MCU 2 following write."));
  EXPECT_FALSE(log_.has(util::logging::WARNING, "The device didn\u2019t reboot as expected."));
  ASSERT_FALSE(progress_.areas.empty());
  // A single BODY area is expected, because the event asks for no bootloader write.
  EXPECT_EQ(progress_.types(), std::vector<StepType>{StepType::BODY}) << "no bootloader unasked";
  EXPECT_TRUE(progress_.areas.back().left_normally);
  const auto modes = mode_changes();
  // A mode change of MCU 2 to 255 must be among those recorded, alongside the reset logged above.
  EXPECT_NE(std::find(modes.begin(), modes.end(), std::pair<int, int>{TARGET, 255}), modes.end());

  std::optional<id::KVID> written;
  // A fresh session reads MCU 2's version back, which shows the flash now holds 5 pre 2 instead of
  // 3 pre 2.
  in_session([&](comm::nurvbus::Session& s) {
    s.set_target_mcu(TARGET);
    written = s.get_fw_version().kvid();
  });
  EXPECT_EQ(written, sw(5, 2));
}

TEST(GetRawData, ReadsThePlansOwnFileOrTheArchiveMember) {
  revoziz::testing::TempFolder folder;
  const auto single = folder.path() / "SW0683-03v05.bin";
  // A single plain file forms its own plan, so offer 0 is that file and get_raw_data returns its
  // five bytes.
  std::ofstream(single, std::ios::binary) << "image";
  bid::Report r;
  r.plan = std::make_shared<plan::FilePlan>(plan::FilePlan::from_file(single));
  bid::Bid b;
  b.offer_index = 0;
  EXPECT_EQ(get_raw_data(r, b), (Bytes{'i', 'm', 'a', 'g', 'e'}));
  // Without an offer index there is nothing to read, so get_raw_data throws ValueError.
  b.offer_index.reset();
  EXPECT_THROW(get_raw_data(r, b), builtin::ValueError);
}

}  // namespace
}  // namespace revoziz::flashing::event
