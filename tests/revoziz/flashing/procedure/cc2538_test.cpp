// The CC2538 written through its TI ROM over the bus's own pty: the simulated chip hands the
// line to its ROM on EnterBootloader, boots the firmware after the ROM's RESET only when the
// CCA marks the image valid, blanks its production data with any erase and reports the
// identity of what its flash holds.
#include "revoziz/flashing/procedure/cc2538.hpp"

#include <atomic>
#include <filesystem>

#include <gtest/gtest.h>

#include "revoziz/comm/nurvbus/communicator.hpp"
#include "revoziz/flashing/procedure/pty_communicator.hpp"
#include "revoziz/comm/simulated_device.hpp"
#include "revoziz/exceptions.hpp"
#include "revoziz/flashing/procedure/choose.hpp"
#include "revoziz/temp_folder.hpp"
#include "revoziz/util/file_io.hpp"
#include "support/log_capture.hpp"

namespace revoziz::flashing::procedure {
namespace {

namespace nb = gen::nurvbus3c;
using comm::nurvbus::Communicator;
using comm::nurvbus::ConnectOptions;
using devsim::TiRomFault;

constexpr std::uint8_t DOWNLOAD = 0x21;
constexpr std::uint8_t SEND_DATA = 0x24;
constexpr std::uint8_t RESET = 0x25;
constexpr std::uint8_t ERASE = 0x26;
constexpr std::uint8_t CRC32 = 0x27;
constexpr std::uint16_t WRITE_PRODUCTION_DATA = 0x0302;
const Bytes FACTORY_RECORD{0x09, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};

// Areas opened, with the increments reported in each.
class Areas final : public AreaProgress {
 public:
  std::vector<std::pair<StepType, std::int64_t>> opened;  // (type, size)
  std::vector<std::int64_t> done;

 protected:
  std::unique_ptr<Incrementer> enter(StepType type, std::int64_t size, std::optional<std::int64_t>) override {
    opened.emplace_back(type, size);
    done.push_back(0);
    return std::make_unique<Adds>(done.back());
  }

 private:
  class Adds final : public Incrementer {
   public:
    explicit Adds(std::int64_t& total) : total_(total) {}
    void operator()(std::int64_t size, std::optional<std::int64_t>) override { total_ += size; }

   private:
    std::int64_t& total_;
  };
};

using revoziz::testing::pty_communicator;

devsim::Profile cc2538_device() {
  devsim::Profile p;
  p.bus_version = 4;
  p.main = 1;
  p.mcus = {revoziz::testing::mcu(1, 0x20, nb::CPU_QUERY_CPUID_CC2538_NF11)};
  return p;
}

// A 128 KiB image: patterned bytes, a blank stretch of whole packets, a valid CCA.
Bytes cc2538_image(std::uint8_t seed) {
  Bytes image(128 * 1024);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7 + seed + (i >> 9));
  std::fill(image.begin() + 252 * 100, image.begin() + 252 * 110, 0xFF);
  const Bytes cca{0xF3, 0xFF, 0xFF, 0xEF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20, 0x00};
  std::copy(cca.begin(), cca.end(), image.begin() + CC2538_CCA_OFFSET);
  return image;
}

// A CC2538 running firmware 3 with the factory's production data; the simulator knows the
// identity of `image_`.
class Cc2538Device : public revoziz::testing::SimulatedDeviceTest {
 protected:
  explicit Cc2538Device(devsim::RebootStyle style) : SimulatedDeviceTest(cc2538_device()) {
    configure_production_data_folder(folder_.path());
    sim_.edit(1, [&](devsim::McuData& d) {
      d.reboot_style = style;
      d.version1 = devsim::Version{716, 1, 2, 0, 0};
      d.production_data[0] = FACTORY_RECORD;
      d.image_versions[devsim::ti_rom_crc32(image_)] = devsim::Version{716, 1, 3, 0, 0};
    });
  }
  ~Cc2538Device() override { configure_production_data_folder(std::nullopt); }

  // One session ending without an action; `negotiate`: at the negotiated rate, else at the
  // default one.
  void write(const Bytes& image, WriteOptions options = {}, bool negotiate = false) {
    write_on(comm_, image, options, negotiate);
  }
  void write_on(Communicator& comm, const Bytes& image, WriteOptions options = {}, bool negotiate = false) {
    ConnectOptions exit;
    exit.on_exit = comm::nurvbus::OnExit::NONE;
    exit.negotiate_baudrate = negotiate;
    comm.communicate(
        [&](comm::nurvbus::Session& s) {
          cc2538_nonnative(areas_, s, image, options);
          // Back to the default rate, where the next session's first contact looks.
          s.negotiate_baudrate(115200);
        },
        exit);
  }

  // What a new session finds: the firmware's identity and the production data.
  std::pair<id::KVID, Bytes> identity() { return identity_on(comm_); }
  std::pair<id::KVID, Bytes> identity_on(Communicator& comm) {
    std::optional<id::KVID> kvid;
    Bytes record;
    ConnectOptions exit;
    exit.on_exit = comm::nurvbus::OnExit::NONE;
    exit.negotiate_baudrate = false;
    comm.communicate(
        [&](comm::nurvbus::Session& s) {
          kvid = s.get_fw_version().kvid();
          record = s.read_production_data(0);
        },
        exit);
    return {*kvid, record};
  }

  // The chip refuses the first production-data write-back, and takes the later ones.
  void refuse_first_write_back() {
    refusals_ = 1;
    device_.on(WRITE_PRODUCTION_DATA, [this](devsim::Device&, const devsim::McuProfile&,
                                             const devsim::Frame& f) -> std::optional<devsim::Reply> {
      if (refusals_-- > 0) return devsim::Reply::ok(WRITE_PRODUCTION_DATA, Bytes{1});
      sim_.edit(1, [&](devsim::McuData& d) { d.production_data[f.payload[0]] = Bytes(f.payload.begin() + 1, f.payload.end()); });
      return devsim::Reply::ok(WRITE_PRODUCTION_DATA, Bytes{0});
    });
  }

  std::vector<Bytes> rom_packets(std::uint8_t code) {
    std::vector<Bytes> out;
    for (const auto& p : device_.ti_rom().packets()) {
      if (p[0] == code) out.push_back(p);
    }
    return out;
  }
  static std::size_t bus_requests(const devsim::Device& device, std::uint16_t code) {
    std::size_t n = 0;
    for (const auto& f : device.requests()) n += !f.level1 && f.code == code;
    return n;
  }
  std::size_t bus_requests(std::uint16_t code) const { return bus_requests(device_, code); }
  // The file of the chip with the simulator's default IEEE address 00:12:4B:00:00:00:00:01.
  std::filesystem::path kept_record(const std::string& ieee = "00124b0000000001") const {
    return folder_.path() / ("cc2538_production_data_" + ieee + ".bin");
  }

  static id::KVID version(int v) { return id::KVID(id::Project("SW", 716, 1), id::KVVersion(v, 0)); }

  void TearDown() override {
    if (!HasFailure()) return;
    for (const auto& line : log_.messages()) std::printf("  %s\n", line.c_str());
  }

  revoziz::testing::LogCapture log_{"revoziz", util::logging::DEBUG};
  revoziz::testing::TempFolder folder_;
  Bytes image_ = cc2538_image(3);
  Communicator comm_ = pty_communicator(device_.path());
  Areas areas_;
  std::atomic<int> refusals_ = 0;  // production-data write-backs still to refuse
};

class Cc2538Write : public Cc2538Device, public ::testing::WithParamInterface<devsim::RebootStyle> {
 protected:
  Cc2538Write() : Cc2538Device(GetParam()) {}
};

struct CheckFault {
  std::uint8_t code;
  std::size_t nth;
  TiRomFault fault;
  std::size_t times = 1;  // the nth packet and the ones after it
};
class Cc2538Check : public Cc2538Device, public ::testing::WithParamInterface<CheckFault> {
 protected:
  Cc2538Check() : Cc2538Device(devsim::RebootStyle::ANNOUNCE_THEN_REPLY) {}
};

const Bytes CCA_DOWNLOAD{DOWNLOAD, 0x00, 0x21, 0xFF, 0xD4, 0x00, 0x00, 0x00, 0x0C};

// Whether or not the firmware announces its jump into the ROM, and at the negotiated rate.
TEST_P(Cc2538Write, WritesTheBlankedImageThenTheCcaLastAndBootsItWithItsProductionData) {
  write(image_, {}, true);

  EXPECT_EQ(areas_.opened, (std::vector<std::pair<StepType, std::int64_t>>{
                               {StepType::ERASE, 0x20000}, {StepType::BODY, 0x20000},
                               {StepType::VERIFY, 0x20000}, {StepType::MAGIC, 12}}));
  EXPECT_EQ(areas_.done.back(), 12);
  EXPECT_EQ(device_.ti_rom().flash(), image_);
  const auto packets = device_.ti_rom().packets();
  ASSERT_GE(packets.size(), 3u);
  // The CCA last: its DOWNLOAD, its SEND_DATA (each followed by GET_STATUS), then RESET.
  EXPECT_EQ(packets[packets.size() - 5], CCA_DOWNLOAD);
  EXPECT_EQ(packets[packets.size() - 3].size(), 13u);
  EXPECT_EQ(packets.back(), Bytes{RESET});
  // The blank packets were never sent, and the CRC covered the image with a blank CCA.
  EXPECT_EQ(rom_packets(SEND_DATA).size(), 521u - 10u + 1u);
  ASSERT_EQ(rom_packets(CRC32).size(), 1u);
  EXPECT_EQ(rom_packets(ERASE).front(), (Bytes{ERASE, 0x00, 0x20, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00}));
  EXPECT_FALSE(device_.in_ti_rom());
  EXPECT_EQ(identity(), std::make_pair(version(3), FACTORY_RECORD));
  EXPECT_FALSE(std::filesystem::exists(kept_record()));
}

TEST_P(Cc2538Write, WithoutCopyPdTheSessionResumesAndWritesNoProductionData) {
  WriteOptions options;
  options.copy_pd = false;
  write(image_, options);
  EXPECT_EQ(bus_requests(WRITE_PRODUCTION_DATA), 0u);
  EXPECT_EQ(identity().first, version(3));
}

// Nothing after a failed check: the CCA is never written, the chip stays in its ROM, and the
// error says so; the production data wait on disk for the next write.
TEST_P(Cc2538Check, StopsBeforeTheCca) {
  const auto c = GetParam();
  for (std::size_t i = 0; i < c.times; ++i) device_.ti_rom().fail_at(c.code, c.nth + i, c.fault);
  try {
    write(image_);
    ADD_FAILURE() << "no error";
  } catch (const RevozizException& e) {
    EXPECT_NE(std::string(e.what()).find("waits in its ROM bootloader"), std::string::npos) << e.what();
    if (c.code == CRC32) {
      EXPECT_NE(dynamic_cast<const CRCError*>(&e), nullptr);
    }
  }
  EXPECT_TRUE(rom_packets(RESET).empty());
  for (const auto& p : rom_packets(DOWNLOAD)) EXPECT_NE(p, CCA_DOWNLOAD);
  EXPECT_TRUE(device_.in_ti_rom());
  EXPECT_TRUE(std::filesystem::exists(kept_record()));
}

INSTANTIATE_TEST_SUITE_P(Faults, Cc2538Check,
                         ::testing::Values(CheckFault{CRC32, 1, TiRomFault::WRONG_CRC, 2},
                                           CheckFault{ERASE, 1, TiRomFault::FLASH_FAIL},
                                           CheckFault{DOWNLOAD, 7, TiRomFault::FLASH_FAIL},
                                           CheckFault{SEND_DATA, 300, TiRomFault::FLASH_FAIL}));

// A CRC that differs once: the image is written again while the ROM is in charge, then the CCA;
// twice: nothing more is written, and the log says the chip holds no bootable image.
class Cc2538Rewrite : public Cc2538Device {
 protected:
  Cc2538Rewrite() : Cc2538Device(devsim::RebootStyle::ANNOUNCE_THEN_REPLY) {}
};

TEST_F(Cc2538Rewrite, AMismatchedImageIsWrittenOnceMoreBeforeGivingUp) {
  device_.ti_rom().fail_at(CRC32, 1, TiRomFault::WRONG_CRC);
  write(image_);
  EXPECT_EQ(areas_.opened, (std::vector<std::pair<StepType, std::int64_t>>{
                               {StepType::ERASE, 0x20000}, {StepType::BODY, 0x20000}, {StepType::VERIFY, 0x20000},
                               {StepType::ERASE, 0x20000}, {StepType::BODY, 0x20000}, {StepType::VERIFY, 0x20000},
                               {StepType::MAGIC, 12}}));
  EXPECT_EQ(rom_packets(CRC32).size(), 2u);
  EXPECT_EQ(identity(), std::make_pair(version(3), FACTORY_RECORD));
  EXPECT_FALSE(log_.has_prefix(util::logging::ERROR, "The CC2538 holds no bootable image"));

  device_.ti_rom().fail_at(CRC32, 1, TiRomFault::WRONG_CRC);
  device_.ti_rom().fail_at(CRC32, 2, TiRomFault::WRONG_CRC);
  EXPECT_THROW(write(image_), CRCError);
  EXPECT_EQ(rom_packets(ERASE).size(), 4u);
  EXPECT_EQ(rom_packets(RESET).size(), 1u);  // the first write's only
  EXPECT_TRUE(device_.in_ti_rom());
  EXPECT_TRUE(log_.has(util::logging::ERROR,
                       "The CC2538 holds no bootable image. Switch the device off and on before the next try to "
                       "write it."));
}

// Production data the user chose not to carry over are not kept for a later write either: the
// data kept by an earlier failed write go too.
TEST_P(Cc2538Write, WithoutCopyPdTheKeptProductionDataGo) {
  refuse_first_write_back();
  EXPECT_THROW(write(image_), FailedCommandResponseError);
  ASSERT_TRUE(std::filesystem::exists(kept_record()));

  WriteOptions erase;
  erase.copy_pd = false;
  write(image_, erase);
  EXPECT_FALSE(std::filesystem::exists(kept_record()));
  const std::size_t writes = bus_requests(WRITE_PRODUCTION_DATA);
  write(image_);
  EXPECT_EQ(bus_requests(WRITE_PRODUCTION_DATA), writes);
  EXPECT_EQ(identity(), std::make_pair(version(3), Bytes(FACTORY_RECORD.size(), 0xFF)));
  EXPECT_TRUE(std::filesystem::is_empty(folder_.path()));
}

TEST_P(Cc2538Write, ImagesThatCannotBeWrittenAreRefusedBeforeTheChipIsTouched) {
  WriteOptions elsewhere;
  elsewhere.offset = 0x08000000;
  EXPECT_THROW(write(Bytes(image_.begin(), image_.begin() + 0x1FFDF)), InvalidFormatError);
  EXPECT_THROW(write(image_, elsewhere), InvalidFormatError);
  EXPECT_THROW(write(Bytes(0x20001, 0x00)), InvalidFormatError);
  EXPECT_EQ(bus_requests(0x0200), 0u);
  EXPECT_TRUE(device_.ti_rom().packets().empty());
  WriteOptions at_flash_start;
  at_flash_start.offset = CC2538_FLASH_START;
  write(image_, at_flash_start);
  EXPECT_EQ(identity().first, version(3));
}

// A write whose production-data write-back fails keeps them on disk; the next write, finding
// the chip's blank, puts the kept ones back. Blank data are never written back.
TEST_P(Cc2538Write, ProductionDataSurviveAFailedWriteBack) {
  refuse_first_write_back();
  EXPECT_THROW(write(image_), FailedCommandResponseError);
  EXPECT_EQ(identity().second, Bytes(FACTORY_RECORD.size(), 0xFF));
  ASSERT_TRUE(std::filesystem::exists(kept_record()));

  write(image_);
  EXPECT_EQ(identity(), std::make_pair(version(3), FACTORY_RECORD));
  EXPECT_FALSE(std::filesystem::exists(kept_record()));

  // Blank on the chip and nothing kept: nothing is written back.
  const std::size_t writes = bus_requests(WRITE_PRODUCTION_DATA);
  sim_.edit(1, [](devsim::McuData& d) { d.production_data[0] = Bytes(8, 0xFF); });
  write(image_);
  EXPECT_EQ(bus_requests(WRITE_PRODUCTION_DATA), writes);
}

// A chip whose firmware cannot give its production data (as after an image that does not serve
// them) is still written; the data kept for it by an earlier write go back.
TEST_P(Cc2538Write, AChipThatCannotGiveItsProductionDataGetsTheKeptOnes) {
  refuse_first_write_back();
  EXPECT_THROW(write(image_), FailedCommandResponseError);
  ASSERT_TRUE(std::filesystem::exists(kept_record()));
  sim_.edit(1, [](devsim::McuData& d) { d.production_data.erase(0); });

  write(image_);
  EXPECT_EQ(identity(), std::make_pair(version(3), FACTORY_RECORD));
  EXPECT_FALSE(std::filesystem::exists(kept_record()));
}

// Two chips on one computer, each at MCU address 1: data kept for the first after its failed
// write are never written into the second, and the second's own data never replace them.
class Cc2538TwoChips : public Cc2538Device {
 protected:
  static constexpr std::uint64_t OTHER_IEEE = 0x00124B00AABBCCDD;

  Cc2538TwoChips() : Cc2538Device(devsim::RebootStyle::ANNOUNCE_THEN_REPLY) {
    other_.ti_rom().set_ieee_address(OTHER_IEEE);
    other_sim_.edit(1, [&](devsim::McuData& d) {
      d.version1 = devsim::Version{716, 1, 2, 0, 0};
      d.production_data[0] = Bytes(FACTORY_RECORD.size(), 0xFF);
      d.image_versions[devsim::ti_rom_crc32(image_)] = devsim::Version{716, 1, 3, 0, 0};
    });
    other_.start();
  }

  devsim::Device other_{cc2538_device()};
  devsim::McuSide other_sim_{other_, revoziz::testing::GUARDS};
  Communicator other_comm_ = pty_communicator(other_.path());
};

TEST_F(Cc2538TwoChips, DataKeptForOneChipNeverReachAnother) {
  device_.ti_rom().fail_at(CRC32, 1, TiRomFault::WRONG_CRC);
  device_.ti_rom().fail_at(CRC32, 2, TiRomFault::WRONG_CRC);
  EXPECT_THROW(write(image_), CRCError);
  ASSERT_TRUE(std::filesystem::exists(kept_record()));

  // The second chip's data are blank too (lost elsewhere): nothing is written back.
  write_on(other_comm_, image_);
  EXPECT_EQ(bus_requests(other_, WRITE_PRODUCTION_DATA), 0u);
  EXPECT_EQ(identity_on(other_comm_), std::make_pair(version(3), Bytes(FACTORY_RECORD.size(), 0xFF)));

  // With data of its own, the second chip gets them back, and the first chip's file stays.
  const Bytes own{0x09, 0x99, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33};
  other_sim_.edit(1, [&](devsim::McuData& d) { d.production_data[0] = own; });
  write_on(other_comm_, image_);
  EXPECT_EQ(identity_on(other_comm_).second, own);
  EXPECT_FALSE(std::filesystem::exists(kept_record("00124b00aabbccdd")));
  ASSERT_TRUE(std::filesystem::exists(kept_record()));
  EXPECT_EQ(util::read_file(kept_record(), 4096), FACTORY_RECORD);
}

// A chip whose information page holds no IEEE address shares no file with others: its data
// stay in memory for the one write.
TEST_F(Cc2538TwoChips, AChipWithoutAnIeeeAddressKeepsNoFile) {
  other_.ti_rom().set_ieee_address(~std::uint64_t{0});
  other_sim_.edit(1, [&](devsim::McuData& d) { d.production_data[0] = FACTORY_RECORD; });
  write_on(other_comm_, image_);
  EXPECT_EQ(identity_on(other_comm_).second, FACTORY_RECORD);
  EXPECT_TRUE(std::filesystem::is_empty(folder_.path()));
}

// Production data written to an MCU behind the main MCU, which resets itself after the write:
// the main MCU keeps the line at the negotiated rate, and so does the session.
class BehindTheMain : public revoziz::testing::SimulatedDeviceTest {
 protected:
  BehindTheMain() : SimulatedDeviceTest([] {
    devsim::Profile p;
    p.main = 1;
    p.mcus = {revoziz::testing::mcu(1, 0x20, 0x1200, 1), revoziz::testing::mcu(2, 0x20, nb::CPU_QUERY_CPUID_CC2538_NF11)};
    return p;
  }()) {
    sim_.edit(1, [](devsim::McuData& d) { d.interfaces = {{1, 2, 0, 512, 512}}; });
    sim_.edit(2, [](devsim::McuData& d) { d.production_data[0] = FACTORY_RECORD; });
  }
};

TEST_F(BehindTheMain, ASpontaneousResetKeepsTheMainMcusRate) {
  auto comm = pty_communicator(device_.path());
  comm.communicate([&](comm::nurvbus::Session& s) {
    const int rate = s.driver().baudrate();
    ASSERT_NE(rate, 115200);
    s.set_target_mcu(2);
    s.set_operating_mode(fw::OpMode::CONFIG);
    EXPECT_EQ(s.write_production_data(FACTORY_RECORD, 0, true), 0);
    EXPECT_EQ(s.driver().baudrate(), rate);
    EXPECT_EQ(s.read_production_data(0), FACTORY_RECORD);
  });
}

// A CC2538 behind a main MCU that negotiated 230400 and keeps that rate while the CC2538's
// ROM and then its firmware talk through it: contact is found again at that rate, and the
// production data go back.
class Cc2538BehindTheMain : public BehindTheMain {
 protected:
  Cc2538BehindTheMain() {
    configure_production_data_folder(folder_.path());
    sim_.edit(2, [&](devsim::McuData& d) {
      d.version1 = devsim::Version{716, 1, 2, 0, 0};
      d.image_versions[devsim::ti_rom_crc32(image_)] = devsim::Version{716, 1, 3, 0, 0};
    });
  }
  ~Cc2538BehindTheMain() override { configure_production_data_folder(std::nullopt); }

  revoziz::testing::TempFolder folder_;
  Bytes image_ = cc2538_image(5);
  Areas areas_;
};

TEST_F(Cc2538BehindTheMain, ContactAfterTheRomIsSoughtAtTheRateOfTheLineBefore) {
  auto comm = pty_communicator(device_.path());
  comm.communicate([&](comm::nurvbus::Session& s) {
    ASSERT_EQ(s.driver().baudrate(), 230400);
    s.set_target_mcu(2);
    cc2538_nonnative(areas_, s, image_, {});
    EXPECT_EQ(s.driver().baudrate(), 230400);
    EXPECT_EQ(s.read_production_data(0), FACTORY_RECORD);
    EXPECT_EQ(s.get_fw_version().kvid(), id::KVID(id::Project("SW", 716, 1), id::KVVersion(3, 0)));
  });
  EXPECT_EQ(device_.ti_rom().flash(), image_);
}

TEST(Cc2538Choice, ChooseProcedureSendsTheCc2538Here) {
  const auto version = [](int v) { return id::KVID(id::Project("SW", 716, 1), id::KVVersion(v, 0)); };
  EXPECT_EQ(choose_procedure(std::nullopt, version(3), PayloadType::FIRMWARE, nb::CPU_QUERY_CPUID_CC2538_NF11, 4).name,
            "cc2538_nonnative");
}

INSTANTIATE_TEST_SUITE_P(RebootStyles, Cc2538Write,
                         ::testing::Values(devsim::RebootStyle::SILENT, devsim::RebootStyle::ANNOUNCE_THEN_REPLY,
                                           devsim::RebootStyle::ANNOUNCE_ONLY));

}  // namespace
}  // namespace revoziz::flashing::procedure
