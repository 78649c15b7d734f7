// The GD32 write procedures against the simulated MCU's flash over a real pseudo-terminal: what
// goes where and in which order (the simulator's write log), that the MCU boots the image
// afterwards with its production data kept, what is refused before any erase, and faults.
#include "revoziz/flashing/procedure/gd32.hpp"

#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "revoziz/comm/nurvbus/communicator.hpp"
#include "revoziz/comm/simulated_device.hpp"
#include "revoziz/comm/test_support.hpp"
#include "revoziz/exceptions.hpp"
#include "revoziz/flashing/procedure/choose.hpp"
#include "revoziz/temp_folder.hpp"
#include "revoziz/flashing/procedure/area_recorder.hpp"
#include "revoziz/flashing/procedure/gd32_images.hpp"
#include "revoziz/flashing/procedure/pty_communicator.hpp"
#include "support/subprocess.hpp"
#include "tools/devsim/simulation.hpp"

namespace revoziz::flashing::procedure {
namespace {

namespace nb = gen::nurvbus3c;
using comm::nurvbus::Communicator;
using comm::nurvbus::ConnectOptions;
using comm::nurvbus::OnExit;
using devsim::FlashWrite;
using revoziz::testing::GdImage;
using Recorder = revoziz::testing::AreaRecorder;
using revoziz::testing::pty_communicator;
using Kind = devsim::FlashWrite::Kind;

// Flash base of both GD32 families; write addresses in the simulator's log are absolute, so
// expected values are built as BASE plus an image offset, e.g. BASE + 0x1000 for a firmware at
// fw_offset 0x1000.
constexpr std::uint32_t BASE = 0x08000000;
// Request code counted by requests() to tell whether a procedure asked the MCU into its
// bootloader: refusals made from the image alone must send none, and refusals that need the
// bootloader's answer must send at least one.
constexpr std::uint16_t ENTER_BOOTLOADER = 0x0200;

// One MCU at address 1 as the main MCU; the helper's second argument is 0x20 on bus 4 and 0
// otherwise. packet_max_len is the packet size the firmware reports, which the subclasses vary to
// test the bootloader's own report taking precedence.
devsim::Profile gd_device(int bus, int cpu_type, int packet_max_len) {
  devsim::Profile p;
  p.bus_version = bus;
  p.main = 1;
  auto m = revoziz::testing::mcu(1, bus == 4 ? 0x20 : 0, cpu_type);
  m.packet_max_len = packet_max_len;
  p.mcus = {m};
  return p;
}

// An MCU with flash, running an older image (3pre1) whose bootloader holds the factory's record.
class Gd32Write : public revoziz::testing::SimulatedDeviceTest {
 protected:
  // The old image keeps the subclass's layout but gets version 3pre1 and seed 99, so its bytes and
  // identity both differ from the default 5pre2 image a test writes; the factory record lets each
  // test check that production data survives a bootloader rewrite.
  Gd32Write(int bus, int cpu_type, int packet_max_len, GdImage old)
      : SimulatedDeviceTest(gd_device(bus, cpu_type, packet_max_len)), bus_(bus) {
    old.version_major = 3;
    old.version_pre = 1;
    old.seed = 99;
    old.production_data = revoziz::testing::factory_record();
    sim_.edit(1, [&](devsim::McuData& d) {
      d.flash_model = true;
      d.flash = old.build();
      // Bus 3 devices reboot without a word, the others announce the reboot before replying; the
      // procedures' handling of the end differs accordingly.
      d.reboot_style = bus == 3 ? devsim::RebootStyle::SILENT : devsim::RebootStyle::ANNOUNCE_THEN_REPLY;
    });
    // Powered on only after flash is set, so the MCU boots from the old image built above.
    sim_.power_on(1);
  }

  // A session that ends with a reset. It keeps the default rate: a session leaving with a reset
  // at another rate leaves the MCU listening at that rate.
  static ConnectOptions resetting() {
    ConnectOptions exit;
    exit.on_exit = OnExit::RESET;
    exit.negotiate_baudrate = false;
    return exit;
  }

  // Runs the bus's procedure in one session that ends with a reset.
  void write(const Bytes& image, std::optional<std::int64_t> offset, WriteOptions options = {}) {
    // The offset argument always replaces whatever the caller put in options.offset.
    options.offset = offset;
    const ConnectOptions exit = resetting();
    comm_.communicate(
        [&](comm::nurvbus::Session& s) {
          // gd32f1_nurvbus returns normally; gd32f1_hestbus ends with the DeviceReboot it
          // requests. That exception is caught here, and with EXPECT_THROW any other exception
          // becomes a test failure inside the session rather than reaching the caller.
          if (bus_ == 3) {
            gd32f1_nurvbus(progress_, s, image, options);
          } else {
            EXPECT_THROW(gd32f1_hestbus(progress_, s, image, options), DeviceReboot);
          }
        },
        exit);
  }

  // What a new session finds: the firmware's identity and the production data. At the default
  // rate, which the next session finds the MCU listening at.
  std::pair<id::KVID, Bytes> identity() {
    // Filled inside the callback, so it is held optionally until communicate returns.
    std::optional<id::KVID> kvid;
    Bytes record;
    ConnectOptions options;
    options.negotiate_baudrate = false;
    comm_.communicate(
        [&](comm::nurvbus::Session& s) {
          // Read in a new session, this is the identity the MCU booted after the previous
          // session's reset, not anything the procedure remembered.
          kvid = s.get_fw_version().kvid();
          record = s.read_production_data(0);
        },
        options);
    return {*kvid, record};
  }

  static id::KVID sw(int major, int minor, int version, int pre) {
    return id::KVID(id::Project("SW", major, minor), id::KVVersion(version, pre));
  }

  // A copy of the simulator's log, so later edits that clear it do not affect what a test is
  // examining.
  std::vector<FlashWrite> log() const { return sim_.data(1).write_log; }

  // Sets what the MCU's bootloader reports in CPUQuery and forgets what earlier cases left.
  void bootloader_packets(int packet_max_len) {
    // Cases run in a loop on one fixture, so the write log, recorded requests and progress areas
    // are cleared here; otherwise the checks would see an earlier case's writes.
    sim_.edit(1, [&](devsim::McuData& d) {
      d.bootloader_packet_max_len = packet_max_len;
      d.write_log.clear();
    });
    device_.clear_requests();
    progress_.areas.clear();
  }

  // A refusal found in the bootloader: nothing erased or written, the MCU reset back into the
  // firmware it ran, which says so.
  void expect_refused_in_bootloader(const std::function<void()>& write, const std::string& refusal,
                                    const id::KVID& running) {
    try {
      write();
      // Reached only if write() returned without throwing InvalidFormatError; any other exception
      // type escapes the helper.
      ADD_FAILURE() << "not refused";
    } catch (const InvalidFormatError& e) {
      // Matched as a substring, since the refusal text may carry more context around it.
      EXPECT_NE(std::string(e.what()).find(refusal), std::string::npos) << e.what();
    }
    EXPECT_TRUE(log().empty());
    EXPECT_TRUE(progress_.areas.empty());
    // At least one request into the bootloader: this refusal depends on what the bootloader
    // reports, unlike the ones in RefusalsComeBeforeAnyErase that expect none.
    EXPECT_FALSE(requests(ENTER_BOOTLOADER).empty()) << "the refusal needed the bootloader's own answer";
    EXPECT_FALSE(sim_.data(1).in_bootloader);
    EXPECT_TRUE(log_.has_prefix(util::logging::WARNING, "MCU 1 refused in its bootloader before anything was erased"));
    // Cleared so that the next case's warning check cannot be satisfied by this case's message.
    log_.clear();
    // The firmware that ran before the attempt is what runs after the reset; the caller read it
    // beforehand, because an earlier case may already have replaced the 3pre1 image.
    EXPECT_EQ(identity().first, running);
  }
  // Only frames with level1 unset whose code matches are kept; the tests' byte checks on payloads
  // rely on this filter.
  std::vector<devsim::Frame> requests(std::uint16_t code) const {
    std::vector<devsim::Frame> out;
    for (const auto& f : device_.requests()) {
      if (!f.level1 && f.code == code) out.push_back(f);
    }
    return out;
  }

  // The captured log is printed only for failing tests, to keep passing runs quiet.
  void TearDown() override {
    if (!HasFailure()) return;
    const auto lines = log_.messages();
    for (std::size_t i = 0; i < lines.size(); ++i) std::printf("  %s\n", lines[i].c_str());
  }

  revoziz::testing::LogCapture log_{"revoziz", util::logging::DEBUG};
  int bus_;
  // device_ belongs to the base class, so it is constructed before this initialiser reads its
  // path.
  Communicator comm_ = pty_communicator(device_.path());
  Recorder progress_;
};

// A GD32F130x8 over Nurvbus3: 64 KiB from 0x08000000, 1 KiB blocks, 4 KiB bootloader, magic at 8.
class Nurvbus3Write : public Gd32Write {
 protected:
  // By default the firmware reports 4096-byte packets, four of the 1 KiB erase blocks per packet.
  explicit Nurvbus3Write(int packet_max_len = 4096)
      : Gd32Write(3, nb::CPU_QUERY_CPUID_GD32_F130X8, packet_max_len, image()) {}
  static GdImage image() {
    GdImage i;
    // Matches the Nurvbus3 bootloader's CRC rule, so the old image built from this also passes the
    // bootloader's check.
    i.crc_magic_erased = true;
    return i;
  }
};

TEST_F(Nurvbus3Write, HexFromTheFirmwareStartWritesTheBodyAloneAndBoots) {
  GdImage image = Nurvbus3Write::image();
  // ff_from and ff_to are relative to fw_offset, so the blank range is 0x2000..0x3000 in the
  // image, the packet at 0x08002000.
  image.ff_from = 0x1000;  // one blank packet: erased, not programmed
  image.ff_to = 0x2000;
  const Bytes full = image.build();
  revoziz::testing::TempFolder folder;
  const auto bin = folder.path() / "body.bin";
  // Only the bytes from the firmware start onwards go to the binary that srec_cat turns into Intel
  // HEX at 0x08001000, so the procedure never sees a bootloader.
  std::ofstream(bin, std::ios::binary).write(reinterpret_cast<const char*>(full.data()) + 0x1000,
                                             static_cast<std::streamsize>(full.size() - 0x1000));
  const auto hex = revoziz::testing::run_process(
      {"srec_cat", bin.string(), "-binary", "-offset", "0x08001000", "-o", "-", "-intel"});
  ASSERT_EQ(hex.exit_status, 0);
  const auto flat = make_binary_offset(ByteView(reinterpret_cast<const std::uint8_t*>(hex.out.data()), hex.out.size()));
  ASSERT_EQ(flat.start_address, 0x08001000u);

  // The HEX's own start address is passed as the offset, so 0x08001000 lands at image offset
  // 0x1000.
  write(flat.data, static_cast<std::int64_t>(flat.start_address));

  EXPECT_EQ(progress_.types(), std::vector<StepType>{StepType::BODY});
  // 0x3000 is fw_size: the whole body from 0x08001000 to 0x08004000, the blank packet counted as
  // done although only erased.
  EXPECT_EQ(progress_.areas[0].done, 0x3000);
  const auto writes = log();
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(writes.front().address, 0x08001000u);
  for (const auto& w : writes) {
    EXPECT_GE(w.address, 0x08001000u) << "nothing in the bootloader, no magic word";
    EXPECT_LE(w.address + w.length, 0x08004000u) << "nothing outside the image";
    EXPECT_EQ(w.flags, 0);
  }
  // Packets of the MCU's 4096 bytes; the blank one (0x08002000) is an erase alone.
  const std::vector<FlashWrite> expected_start{
      {Kind::ERASE, 0x0201, 0x08001000, 4096, 0}, {Kind::PROGRAM, 0x0201, 0x08001000, 4096, 0},
      {Kind::ERASE, 0x0201, 0x08002000, 4096, 0}, {Kind::ERASE, 0x0201, 0x08003000, 4096, 0}};
  // Each packet is erased before it is programmed; 0x08002000 has no PROGRAM after its ERASE
  // because all its bytes are 0xFF.
  EXPECT_EQ(std::vector<FlashWrite>(writes.begin(), writes.begin() + 4), expected_start);
  const auto [kvid, record] = identity();
  EXPECT_EQ(kvid, sw(683, 3, 5, 2));
  EXPECT_EQ(record, revoziz::testing::factory_record());
}

TEST_F(Nurvbus3Write, RawBinaryWithTheBootloaderWritesItFirstKeepsProductionDataAndTheMagicLast) {
  // Minor 4 differs from the old image's 3 so that the identity read afterwards shows the new
  // bootloader header at 0x104 is the one in flash.
  GdImage image = Nurvbus3Write::image();
  image.project_minor = 4;
  const Bytes full = image.build();
  // A raw binary yields start address 0; with offset 0 the procedure treats the image as starting
  // with a bootloader.
  const auto flat = make_binary_offset(full);
  ASSERT_EQ(flat.start_address, 0u);

  write(flat.data, 0);

  EXPECT_EQ(progress_.types(), (std::vector<StepType>{StepType::BL, StepType::BODY, StepType::MAGIC}));
  const auto writes = log();
  ASSERT_GE(writes.size(), 3u);
  // The bootloader goes first, as one 4096-byte packet with flags 3, unlike the body's flags 0.
  EXPECT_EQ(writes[0], (FlashWrite{Kind::ERASE, 0x0201, BASE, 4096, 3}));
  EXPECT_EQ(writes[1], (FlashWrite{Kind::PROGRAM, 0x0201, BASE, 4096, 3}));
  EXPECT_EQ(writes[2].address, 0x08001000u);
  // The magic word (4 bytes at BASE + magic, here 8) is programmed last, after the whole body is
  // in place.
  EXPECT_EQ(writes.back(), (FlashWrite{Kind::PROGRAM, 0x0201, BASE + 8, 4, 0}));
  for (std::size_t i = 2; i + 1 < writes.size(); ++i) EXPECT_GE(writes[i].address, 0x08001000u);
  const auto [kvid, record] = identity();
  EXPECT_EQ(kvid, sw(683, 4, 5, 2));
  // The new image carries a layout-0 record of four zeros, yet the factory record is still read
  // back: the procedure keeps the device's record when rewriting the bootloader.
  EXPECT_EQ(record, revoziz::testing::factory_record());
}

TEST_F(Nurvbus3Write, AReportedRebootInTheBodyIsAFailure) {
  GdImage image = Nurvbus3Write::image();
  sim_.edit(1, [](devsim::McuData& d) {
    // Switched to an announced reboot after the third write command, which the procedure must
    // report as an error instead of a normal end.
    d.write_faults.reboot_after = 3;
    d.reboot_style = devsim::RebootStyle::ANNOUNCE_THEN_REPLY;
  });
  const Bytes full = image.build();
  EXPECT_THROW(write(Bytes(full.begin() + 0x1000, full.end()), BASE + 0x1000), CommunicationError);
  ASSERT_EQ(progress_.areas.size(), 1u);
  EXPECT_FALSE(progress_.areas[0].left_normally);
  // Fewer than the body's 0x3000 bytes are reported as done, and the area was not left normally.
  EXPECT_LT(progress_.areas[0].done, 0x3000);
}

TEST_F(Nurvbus3Write, RefusalsComeBeforeAnyErase) {
  struct Case {
    const char* name;
    Bytes image;
    std::int64_t offset;
    bool flash_bl;
  };
  // image() is the static of the fixture class, so full is the 16 KiB Nurvbus3 image whose body
  // starts at 0x1000.
  const Bytes full = image().build();
  const Bytes body(full.begin() + 0x1000, full.end());
  const Bytes application(full.begin() + 0x1000, full.begin() + 0x3000);  // no bootloader header
  // Flash is 64 KiB at BASE with 1 KiB blocks: 0x07000000 is below it, BASE + 0x10000 is its end,
  // 0x10000 bytes from BASE + 0x1000 run 0x1000 past it, and 0x1200 is 4.5 KiB, not a block
  // boundary. The last two need the bootloader header at 0x100 or a body after 4096 bytes.
  const Case cases[] = {
      {"HEX from inside the bootloader", body, BASE + 0x100, true},
      {"below the flash", body, 0x07000000, true},
      {"beyond the flash", body, BASE + 0x10000, true},
      {"not fitting the flash", Bytes(0x10000, 0x11), BASE + 0x1000, true},
      {"unaligned start", body, BASE + 0x1200, true},
      {"bootloader asked of an application-only binary", application, 0, true},
      {"nothing after the bootloader", Bytes(full.begin(), full.begin() + 4096), 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteOptions options;
    options.flash_bl = c.flash_bl;
    EXPECT_THROW(write(c.image, c.offset, options), InvalidFormatError);
    EXPECT_TRUE(log().empty());
    // Each of these is refused from the image alone, before the procedure asks the MCU into its
    // bootloader.
    EXPECT_TRUE(requests(ENTER_BOOTLOADER).empty());
    EXPECT_TRUE(progress_.areas.empty());
  }
}

// The same MCU whose firmware announces packets of 512 bytes, too small for an erase block: the
// packets are what its bootloader takes, told only once the MCU runs it.
class Nurvbus3SmallFirmwarePackets : public Nurvbus3Write {
 protected:
  Nurvbus3SmallFirmwarePackets() : Nurvbus3Write(512) {}
};

TEST_F(Nurvbus3SmallFirmwarePackets, TheBootloadersPacketsDecideAndARefusalLeavesTheFirmwareRunning) {
  const Bytes full = image().build();
  const Bytes body(full.begin() + 0x1000, full.end());
  struct Case {
    const char* name;
    int bootloader;
    bool with_bootloader;
    const char* refusal;  // none: written, in packets of `packet`
    std::uint32_t packet;
  };
  // Bus 3 blocks are 1 KiB and the bootloader is 4096 bytes: 2048-byte packets carry the body but
  // not the bootloader in one datagram, and 512-byte packets cannot hold one block.
  const Case cases[] = {
      {"bootloader takes 4096", 4096, true, nullptr, 4096},
      {"bootloader takes 2048, body alone", 2048, false, nullptr, 2048},
      {"bootloader takes 2048, bootloader asked", 2048, true, "The bootloader is too big to send to the MCU in one datagram.", 0},
      {"bootloader takes 512", 512, false, "The MCU's packets of 512 bytes leave no room for an erase block of 1024 bytes.", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Read each time because the written cases replace the running firmware with 5pre2 for the
    // cases after them.
    const id::KVID running = identity().first;
    bootloader_packets(c.bootloader);
    auto run = [&] {
      if (c.with_bootloader) {
        write(full, 0);
      } else {
        write(body, BASE + 0x1000);
      }
    };
    if (c.refusal) {
      expect_refused_in_bootloader(run, c.refusal, running);
      continue;
    }
    run();
    const auto writes = log();
    ASSERT_FALSE(writes.empty());
    // The first erase at the firmware start shows the packet size chosen, which follows the
    // bootloader's report, not the firmware's 512.
    const auto first_body = std::find_if(writes.begin(), writes.end(), [](const FlashWrite& w) {
      return w.kind == Kind::ERASE && w.address == 0x08001000;
    });
    ASSERT_NE(first_body, writes.end());
    EXPECT_EQ(first_body->length, c.packet);
    EXPECT_EQ(identity().first, sw(683, 3, 5, 2));
  }
}

// A GD32F425 over Hestbus4: 512 KiB, 4 KiB blocks and bootloader.
class Hestbus4Write : public Gd32Write {
 protected:
  // 4200 bytes is one 4096-byte sector plus room beyond it, so by default the body goes one sector
  // per packet.
  explicit Hestbus4Write(int packet_max_len = 4200)
      : Gd32Write(4, nb::CPU_QUERY_CPUID_GD32_F425, packet_max_len, image()) {}
  static GdImage image() {
    GdImage i;
    // fw_size 0x5000 puts the image end at 0x6000, so the last body packet is at 0x08005000; magic
    // at 64 differs from the Nurvbus3 layout.
    i.fw_size = 0x5000;
    i.magic = 64;
    return i;
  }
  static GdImage with_plugin() {
    GdImage i = image();
    // The plug-in at 0x10000 with its default 0x2000 bytes ends at 0x12000, so the last 4096-byte
    // packet starts at 0x08011000.
    i.plugin_offset = 0x10000;
    i.project_minor = 7;
    return i;
  }
  // Flags of every MemoryWriteAndOrErase sent, in order.
  std::vector<int> write_flags() const {
    std::vector<int> out;
    // Byte 9 of each MemoryWriteAndOrErase payload is read as its flags; bytes 0 to 3 hold the
    // address, least significant first.
    for (const auto& f : requests(0x0231)) out.push_back(f.payload[9]);
    return out;
  }
};

TEST_F(Hestbus4Write, FullImageErasesWritesAndVerifiesTheBootloaderThenTheBodyAndRebootsLast) {
  struct Case {
    const char* name;
    GdImage image;
    std::uint32_t last_packet;
  };
  GdImage blank_packet = image();
  blank_packet.ff_from = 0x1000;
  blank_packet.ff_to = 0x2000;
  const Case cases[] = {
      {"with plug-in", with_plugin(), 0x08011000},
      {"without plug-in", image(), 0x08005000},
      {"blank packet", blank_packet, 0x08005000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    device_.clear_requests();
    sim_.edit(1, [](devsim::McuData& d) { d.write_log.clear(); });
    progress_.areas.clear();
    write(c.image.build(), 0);

    EXPECT_EQ(progress_.types(), (std::vector<StepType>{StepType::ERASE, StepType::BL, StepType::VERIFY, StepType::BODY}));
    const auto flags = write_flags();
    ASSERT_GE(flags.size(), 3u);
    // Two packets carry flag 1: the bootloader's (index 1, after the erase of the firmware start)
    // and the last one.
    EXPECT_EQ(flags[1], 1) << "the bootloader packet reboots";
    EXPECT_EQ(flags.back(), 1) << "the last packet reboots";
    EXPECT_EQ(std::count(flags.begin(), flags.end(), 1), 2);
    const auto sent = requests(0x0231);
    std::uint32_t last = 0;
    // The address of the last packet, assembled from payload bytes 0 to 3, least significant
    // first.
    for (int i = 0; i < 4; ++i) last |= static_cast<std::uint32_t>(sent.back().payload[i]) << (8 * i);
    EXPECT_EQ(last, c.last_packet);

    const auto writes = log();
    // The firmware start is erased before the bootloader is written, so the MCU cannot boot a
    // half-replaced firmware if the bootloader step is interrupted.
    EXPECT_EQ(writes[0], (FlashWrite{Kind::ERASE, 0x0231, 0x08001000, 4096, 0})) << "the firmware start first";
    EXPECT_EQ(writes[1], (FlashWrite{Kind::ERASE, 0x0231, BASE, 4096, 1}));
    EXPECT_EQ(writes[2], (FlashWrite{Kind::PROGRAM, 0x0231, BASE, 4096, 1}));
    for (std::size_t i = 3; i < writes.size(); ++i) {
      EXPECT_GE(writes[i].address, 0x08001000u);
      EXPECT_LE(writes[i].address + writes[i].length, c.image.build().size() + BASE) << "nothing outside the image";
    }
    if (c.image.ff_to) {
      // The blank packet at 0x08002000: erased, data attached, nothing programmed.
      EXPECT_EQ(std::count_if(writes.begin(), writes.end(), [](const FlashWrite& w) {
                  return w.address == 0x08002000 && w.kind == Kind::PROGRAM;
                }), 0);
      const auto blank = std::find_if(sent.begin(), sent.end(), [](const devsim::Frame& f) {
        // Address bytes 00 20 00 08 are 0x08002000, the blank packet of the third case.
        return f.payload[0] == 0x00 && f.payload[1] == 0x20 && f.payload[2] == 0x00 && f.payload[3] == 0x08;
      });
      ASSERT_NE(blank, sent.end());
      // Bytes 10 and 11 read 0 while the payload still carries 4096 data bytes after its 12-byte
      // head, and the log shows no PROGRAM at that address.
      EXPECT_EQ(blank->payload[10] | blank->payload[11] << 8, 0);
      EXPECT_EQ(blank->payload.size(), 12u + 4096u);
    }
    const auto [kvid, record] = identity();
    // The minor comes from each case's bootloader header, 7 with the plug-in and 3 otherwise.
    EXPECT_EQ(kvid, sw(683, c.image.project_minor, 5, 2));
    EXPECT_EQ(record, revoziz::testing::factory_record());
  }
}

TEST_F(Hestbus4Write, RefusalsComeBeforeAnyErase) {
  struct Case {
    const char* name;
    std::function<void(devsim::McuData&)> device;
    Bytes image;
    std::optional<std::int64_t> offset;
  };
  const Bytes full = image().build();
  const Bytes body(full.begin() + 0x1000, full.end());
  // Puts a record at 0x114 of the device's own flash and recomputes the bootloader CRC over bytes
  // 0 to 4091 into 4092, so the record's content, not a bad CRC, is what leads to the refusal.
  auto record_at = [](Bytes record) {
    return [record](devsim::McuData& d) {
      std::copy(record.begin(), record.end(), d.flash.begin() + 0x114);
      GdImage::put32(d.flash, 4092, GdImage::crc(ByteView(d.flash).first(4092)));
    };
  };
  Bytes layout2(108, 0x11);
  layout2[0] = 2;
  const auto keep = [](devsim::McuData&) {};
  // Flash here is 512 KiB with 4 KiB sectors: 0x07FFF000 is below it, BASE + 0x80000 its end,
  // 0x1800 is not a sector boundary. The two record cases are refused from the record on the
  // device, which remains in flash between cases as each edit overwrites it.
  const Case cases[] = {
      {"no offset", keep, full, std::nullopt},
      {"below the flash", keep, body, 0x07FFF000},
      {"beyond the flash", keep, body, BASE + 0x80000},
      {"inside the bootloader", keep, body, BASE + 0x100},
      {"unaligned start", keep, body, BASE + 0x1800},
      {"layout-2 record on the device", record_at(layout2), full, BASE},
      {"blank record on the device", record_at(Bytes(116, 0xFF)), full, BASE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim_.edit(1, c.device);
    comm_.communicate(
        [&](comm::nurvbus::Session& s) {
          WriteOptions options;
          options.offset = c.offset;
          EXPECT_THROW(gd32f1_hestbus(progress_, s, c.image, options), InvalidFormatError);
        },
        resetting());
    EXPECT_TRUE(log().empty());
    // Even the record cases are refused before the bootloader, since the record is read from the
    // running firmware.
    EXPECT_TRUE(requests(ENTER_BOOTLOADER).empty());
    EXPECT_TRUE(progress_.areas.empty());
  }
}

// The same MCU whose firmware announces 1024-byte packets, less than its 4096-byte sectors: the
// packets are what its bootloader takes.
class Hestbus4SmallFirmwarePackets : public Hestbus4Write {
 protected:
  Hestbus4SmallFirmwarePackets() : Hestbus4Write(1024) {}
  // Written from BASE with the bootloader; the DeviceReboot that ends a successful run reaches the
  // caller.
  void write_full(const Bytes& image) {
    comm_.communicate(
        [&](comm::nurvbus::Session& s) {
          WriteOptions options;
          options.offset = BASE;
          gd32f1_hestbus(progress_, s, image, options);
        },
        resetting());
  }
};

TEST_F(Hestbus4SmallFirmwarePackets, TheBootloadersPacketsDecideAndARefusalLeavesTheFirmwareRunning) {
  // An 8192-byte bootloader with the firmware at 0x2000 cannot travel in one 4200-byte packet.
  GdImage big = image();
  big.bootloader = 8192;
  big.fw_offset = 0x2000;
  struct Case {
    const char* name;
    int bootloader;
    GdImage image;
    const char* refusal;  // none: written
  };
  const Case cases[] = {
      {"bootloader takes 4200", 4200, image(), nullptr},
      {"bootloader takes 1024", 1024, image(),
       "The MCU's packets of 1024 bytes leave no room for an erase block of 4096 bytes."},
      {"bootloader larger than the bootloader's packets", 4200, big,
       "The bootloader is too big to send to the MCU in one datagram."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const id::KVID running = identity().first;
    bootloader_packets(c.bootloader);
    if (c.refusal) {
      expect_refused_in_bootloader([&] { write_full(c.image.build()); }, c.refusal, running);
      continue;
    }
    EXPECT_THROW(write_full(c.image.build()), DeviceReboot);
    EXPECT_EQ(progress_.types(), (std::vector<StepType>{StepType::ERASE, StepType::BL, StepType::VERIFY, StepType::BODY}));
    // After the written case the MCU runs the default 5pre2 image and still holds the factory
    // record.
    EXPECT_EQ(identity(), std::make_pair(sw(683, 3, 5, 2), revoziz::testing::factory_record()));
  }
}

// The same MCU taking packets of two sectors.
class Hestbus4TwoSectorPackets : public Hestbus4Write {
 protected:
  // 8300 bytes fit two 4096-byte sectors per packet.
  Hestbus4TwoSectorPackets() : Hestbus4Write(8300) {}
};

TEST_F(Hestbus4TwoSectorPackets, ShortLastPacketErasesOnlyTheSectorsItCovers) {
  GdImage short_end = image();
  // The firmware spans 0x1000 to 0x5800, so packets start at 0x1000, 0x3000 and 0x5000, the last
  // carrying 0x800 bytes.
  short_end.fw_size = 0x4800;  // the firmware ends half-way into a sector
  write(short_end.build(), 0);
  const auto writes = log();
  std::vector<FlashWrite> erases;
  for (const auto& w : writes) {
    if (w.kind == Kind::ERASE && w.address >= 0x08001000) erases.push_back(w);
  }
  ASSERT_EQ(erases.size(), 4u);  // the firmware start, then 8192, 8192 and the last 2048 bytes
  EXPECT_EQ(erases[1], (FlashWrite{Kind::ERASE, 0x0231, 0x08001000, 8192, 0}));
  // The short last packet erases the single 4096-byte sector 0x5000 to 0x6000 rather than two, and
  // carries the rebooting flag.
  EXPECT_EQ(erases[3], (FlashWrite{Kind::ERASE, 0x0231, 0x08005000, 4096, 1}));
  EXPECT_EQ(identity().first, sw(683, 3, 5, 2));
}

// 60 packets of firmware behind the device's bootloader, written with these faults.
class Hestbus4Faults : public Hestbus4Write {
 protected:
  // Runs the write; true when it ended with the reboot it asked for.
  bool write_with(const devsim::WriteFaults& faults) {
    GdImage big = image();
    // 60 sectors of firmware from 0x08001000, one 4200-byte packet each, so the last packet is at
    // 0x0803C000.
    big.fw_size = 60 * 4096;
    const Bytes full = big.build();
    const Bytes body(full.begin() + 0x1000, full.end());
    sim_.edit(1, [&](devsim::McuData& d) {
      d.write_faults = faults;
      // Zeroing the command count makes the fault thresholds count from this write's first
      // command.
      d.write_commands = 0;
    });
    progress_.areas.clear();
    device_.clear_requests();
    bool rebooted = false;
    comm_.communicate([&](comm::nurvbus::Session& s) {
      WriteOptions options;
      options.offset = BASE + 0x1000;
      try {
        gd32f1_hestbus(progress_, s, body, options);
        ADD_FAILURE() << "neither a reboot nor a failure";
      } catch (const DeviceReboot&) {
        rebooted = true;
      } catch (const RevozizException& e) {
        last_error_ = e.what();
        // Read while the session is still open, before the reset on leaving it changes the MCU's
        // state.
        no_reply_ = dynamic_cast<const GotNoReply*>(&e) != nullptr;
        const auto* entry = s.vstate().mcu.find(1);
        recorded_in_bootloader_ = entry && entry->in_bootloader;
      }
    }, resetting());
    EXPECT_EQ(progress_.areas.size(), 1u);
    if (progress_.areas.empty()) return rebooted;
    EXPECT_EQ(progress_.areas[0].left_normally, rebooted);
    // done reaches the full 60 sectors only when the run ended with its reboot.
    EXPECT_EQ(progress_.areas[0].done == 60 * 4096, rebooted) << "nothing reported as written";
    return rebooted;
  }
  // Silence is expected from the device: waits give up after a short real time.
  void quick_silence() {
    quick_ = std::make_shared<util::ManualClock>(1.0);
    // Replaces the fixture's clock for the rest of the test; with a single attempt, each expected
    // silence costs one wait.
    quick_scope_.emplace(quick_);
    comm_.pstate.n_attempts = 1;
  }

  std::string last_error_;
  // Of the failure: whether it was GotNoReply, and whether the session then still counted the
  // MCU as in its bootloader (what the flashing run names).
  bool no_reply_ = false;
  bool recorded_in_bootloader_ = false;
  std::shared_ptr<util::ManualClock> quick_;
  std::optional<util::ScopedClock> quick_scope_;
};

TEST_F(Hestbus4Faults, FaultsInTheBodyAreFailures) {
  struct Case {
    const char* name;
    devsim::WriteFaults faults;
    const char* message;
  };
  devsim::WriteFaults reboot;
  reboot.reboot_after = 10;
  devsim::WriteFaults status;
  status.status_at = 4;
  status.status = 3;
  const Case cases[] = {
      {"announced reboot at packet 10 of 60", reboot, "rebooted in the middle of the write at 0x0800A000"},
      {"non-zero status", status, "refused the write at 0x08004000 with status 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(write_with(c.faults));
    EXPECT_NE(last_error_.find(c.message), std::string::npos) << last_error_;
  }
}

TEST_F(Hestbus4Faults, LostReplyOfTheRebootingPacketIsCheckedNotSentAgain) {
  devsim::WriteFaults faults;
  faults.reboot_after = 60;
  faults.reboot_announced = false;
  quick_silence();
  EXPECT_TRUE(write_with(faults));
  // Exactly 60 write requests: the rebooting packet whose reply was lost is not resent, and the
  // new firmware still comes up.
  EXPECT_EQ(requests(0x0231).size(), 60u);
  EXPECT_EQ(identity().first, sw(683, 3, 5, 2));
}

// The rebooting packet's other fates, each a GotNoReply: never arrived, so that the handshake
// after it finds the MCU in its bootloader, which the session still records; or taken with a
// plain reply that announces nothing, the new firmware then silent, where contact fails as after
// an announced reboot and the MCU no longer counts as in its bootloader. (In this order: the
// second write starts from the bootloader the first left.)
TEST_F(Hestbus4Faults, RebootingPacketLostOrFollowedBySilenceIsNoReply) {
  struct Case {
    const char* name;
    devsim::WriteFaults faults;
    const char* message;
    bool in_bootloader;
  };
  // The rebooting packet never reaches the MCU, which therefore stays in its bootloader.
  devsim::WriteFaults lost;
  lost.reboot_packet_lost = true;
  devsim::WriteFaults plain;
  // The packet is taken and answered plainly, then the rebooted MCU stays silent.
  plain.reboot_unannounced = true;
  plain.silent_after_reboot = true;
  const Case cases[] = {
      {"lost", lost, "did not confirm its last packet and stayed in its bootloader", true},
      {"plain reply, then silent", plain, "rebooted after the packet at 0x0803C000 and was not reached again", false},
  };
  quick_silence();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    no_reply_ = false;
    EXPECT_FALSE(write_with(c.faults));
    EXPECT_TRUE(no_reply_);
    EXPECT_NE(last_error_.find(c.message), std::string::npos) << last_error_;
    EXPECT_EQ(recorded_in_bootloader_, c.in_bootloader);
    EXPECT_EQ(requests(0x0231).size(), 60u);
    // The simulator agrees with what the session recorded: still in the bootloader only in the
    // lost case.
    EXPECT_EQ(sim_.data(1).in_bootloader, c.in_bootloader);
  }
}

TEST_F(Hestbus4Faults, McuSilentAfterItsLastWriteIsAFailure) {
  devsim::WriteFaults faults;
  faults.silent_after = 60;
  quick_silence();
  EXPECT_FALSE(write_with(faults));
  // Every packet was sent, yet silence after the last one counts as a failure, not as the reboot.
  EXPECT_EQ(requests(0x0231).size(), 60u);
}

// A GD32F425 at 2 behind a main MCU 1 that forwards to it.
class ForwardedWrite : public revoziz::testing::SimulatedDeviceTest {
 protected:
  explicit ForwardedWrite(int target_packets = 9000) : SimulatedDeviceTest(profile(target_packets)) {
    GdImage old = target_image();
    // Only the major version changes, so the old image is 3pre2 against the written 5pre2.
    old.version_major = 3;
    old.production_data = revoziz::testing::factory_record();
    sim_.edit(2, [&](devsim::McuData& d) {
      d.flash_model = true;
      d.flash = old.build();
    });
    sim_.power_on(2);
  }
  static GdImage target_image() {
    GdImage i;
    i.fw_size = 0x5000;
    i.magic = 64;
    return i;
  }
  static devsim::Profile profile(int target_packets) {
    devsim::Profile p;
    p.main = 1;
    auto target = revoziz::testing::mcu(2, 0x20, nb::CPU_QUERY_CPUID_GD32_F425);
    target.packet_max_len = target_packets;
    // MCU 1 is the main MCU that forwards; MCU 2 is the GD32F425 written.
    p.mcus = {revoziz::testing::mcu(1, 0x20, 0x1200, 1), target};
    return p;
  }
  void interface(int rx, int tx) {
    // MCU 1 gets a single interface entry whose last two values are the rx and tx sizes given.
    sim_.edit(1, [&](devsim::McuData& d) { d.interfaces = {{1, 2, 0, rx, tx}}; });
  }
  void write() {
    auto comm = pty_communicator(device_.path());
    comm.communicate([&](comm::nurvbus::Session& s) {
      s.set_target_mcu(2);
      WriteOptions options;
      options.offset = BASE;
      // Always the target's default image from BASE, bootloader included.
      gd32f1_hestbus(progress_, s, target_image().build(), options);
    });
  }
  Recorder progress_;
};

TEST_F(ForwardedWrite, PacketsFollowTheTargetsInterfaceLessOneSector) {
  interface(9000, 9000);
  EXPECT_THROW(write(), DeviceReboot);
  const auto writes = sim_.data(2).write_log;
  ASSERT_FALSE(writes.empty());
  // Interfaces of 9000 would hold two sectors, but forwarding leaves one sector less, so every
  // write is at most 4096 bytes.
  for (const auto& w : writes) EXPECT_LE(w.length, 4096u);
  EXPECT_EQ(writes.back(), (FlashWrite{Kind::PROGRAM, 0x0231, 0x08005000, 4096, 1}));
}

TEST_F(ForwardedWrite, InterfaceTooSmallForTwoSectorsIsRefusedBeforeAnyErase) {
  // With rx 6000 less one sector there is no room for even one sector of 4096 bytes, which is
  // refused from the interface alone, before the bootloader.
  interface(6000, 9000);
  EXPECT_THROW(write(), InvalidFormatError);
  EXPECT_TRUE(sim_.data(2).write_log.empty());
  EXPECT_FALSE(sim_.data(2).in_bootloader);
  for (const auto& f : device_.requests()) EXPECT_FALSE(!f.level1 && f.code == ENTER_BOOTLOADER);
}

// The target's firmware announces 512 bytes; its bootloader's own packets, bounded by the
// interface, decide.
class ForwardedSmallFirmwarePackets : public ForwardedWrite {
 protected:
  ForwardedSmallFirmwarePackets() : ForwardedWrite(512) {}
};

TEST_F(ForwardedSmallFirmwarePackets, TheBootloadersPacketsDecideAndARefusalLeavesTheFirmwareRunning) {
  interface(9000, 9000);
  struct Case {
    const char* name;
    int bootloader;
    const char* refusal;  // none: written
  };
  const Case cases[] = {
      {"bootloader takes 4200: one sector, less one when forwarded", 4200,
       "The MCU's packets of 4200 bytes (forwarded) leave no room for an erase block of 4096 bytes."},
      {"bootloader takes 9000", 9000, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim_.edit(2, [&](devsim::McuData& d) { d.bootloader_packet_max_len = c.bootloader; });
    device_.clear_requests();
    if (!c.refusal) {
      EXPECT_THROW(write(), DeviceReboot);
      const auto writes = sim_.data(2).write_log;
      ASSERT_FALSE(writes.empty());
      EXPECT_EQ(writes.back(), (FlashWrite{Kind::PROGRAM, 0x0231, 0x08005000, 4096, 1}));
      continue;
    }
    try {
      write();
      ADD_FAILURE() << "not refused";
    } catch (const InvalidFormatError& e) {
      EXPECT_EQ(std::string(e.what()), c.refusal);
    }
    EXPECT_TRUE(sim_.data(2).write_log.empty());
    EXPECT_FALSE(sim_.data(2).in_bootloader) << "reset back to its firmware";
    const auto sent = device_.requests();
    EXPECT_TRUE(std::any_of(sent.begin(), sent.end(),
                            [](const devsim::Frame& f) { return !f.level1 && f.addr == 2 && f.code == ENTER_BOOTLOADER; }));
  }
}

// The stock transmitter: its interface takes 512 bytes, which leave no room for a sector of the
// MCUs behind it. Each write is refused while the MCU still runs its firmware.
TEST(StockTransmitter, WritesBehindTheInterfaceAreRefusedBeforeTheBootloader) {
  auto clock = std::make_shared<util::ManualClock>(5.0);
  util::ScopedClock scoped(clock);
  nb::ScopedGuardValues guards(revoziz::testing::guard_values());
  // The stock transmitter profile, as in the ESP32 tests, with MCU 2 behind the main MCU.
  devsim::Simulation sim(devsim::SimulationProfile::from_file(REVOZIZ_SOURCE_DIR "/tools/devsim/profiles/transmitter.json"));
  sim.start();
  GdImage image;
  image.fw_offset = 0x1000;
  image.fw_size = 0x3000;
  auto comm = pty_communicator(sim.path());
  for (const bool flash_bl : {true, false}) {
    SCOPED_TRACE(flash_bl);
    comm.communicate([&](comm::nurvbus::Session& s) {
      s.set_target_mcu(2);
      WriteOptions options;
      options.offset = BASE;
      options.flash_bl = flash_bl;
      Recorder progress;
      EXPECT_THROW(gd32f1_hestbus(progress, s, image.build(), options), InvalidFormatError);
      EXPECT_TRUE(progress.areas.empty());
    });
    // Requests are never cleared, so the second iteration checks both runs together.
    for (const auto& f : sim.device().requests()) EXPECT_FALSE(!f.level1 && f.code == ENTER_BOOTLOADER);
    EXPECT_FALSE(sim.mcus().data(2).in_bootloader);
  }
}

TEST(ChooseProcedure, ByPayloadTypeMcuTypeAndBusVersion) {
  // Only payload type, CPU id and bus version vary; the override is empty and the file identity is
  // the same throughout.
  const id::KVID file(id::Project("SW", 683, 3), id::KVVersion(5, 2));
  EXPECT_EQ(choose_procedure(std::nullopt, file, PayloadType::ASSETS, 0x1200, 4).name, "blob");
  EXPECT_EQ(choose_procedure(std::nullopt, file, PayloadType::FIRMWARE, 0x0600, 4).name, "cc2541");
  EXPECT_EQ(choose_procedure(std::nullopt, file, PayloadType::FIRMWARE, 0x0704, 4).name, "cc2538_nonnative");
  EXPECT_EQ(choose_procedure(std::nullopt, file, PayloadType::FIRMWARE, 0x1600, 4).name, "esp32");
  EXPECT_EQ(choose_procedure(std::nullopt, file, PayloadType::FIRMWARE, 0x0511, 3).name, "gd32f1_nurvbus");
  EXPECT_EQ(choose_procedure(std::nullopt, file, PayloadType::HABI_PLUGIN, 0x1200, 4).name, "gd32f1_hestbus");
}

}  // namespace
}  // namespace revoziz::flashing::procedure
