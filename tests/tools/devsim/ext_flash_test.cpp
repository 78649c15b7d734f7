// The simulated display board's external flash, through a bus session over the pty: NOR rules
// and refusals, the two page-program behaviours, the CRC and its faults, the blob identity
// that stands only with the marker, the firmware-only rule, and the profile key.
#include "tools/devsim/ext_flash.hpp"

#include <gtest/gtest.h>

#include "revoziz/comm/simulated_device.hpp"
#include "revoziz/exceptions.hpp"
#include "revoziz/flashing/procedure/pty_communicator.hpp"
#include "revoziz/util/crc.hpp"
#include "revoziz/util/le_reader.hpp"
#include "tools/devsim/simulation.hpp"

namespace devsim {
namespace {

using revoziz::comm::nurvbus::Session;
using Kind = ExtFlashOp::Kind;

// Two MCUs serve one pseudo-terminal: MCU 1 gets an erased external flash and MCU 2 a fixed blob
// answer without one, so tests can compare a read flash with a profile's answer.
class SimulatedExtFlash : public revoziz::testing::SimulatedDeviceTest {
 protected:
  SimulatedExtFlash() : SimulatedDeviceTest([] {
    Profile p;
    p.main = 1;
    p.mcus = {revoziz::testing::mcu(1), revoziz::testing::mcu(2)};
    return p;
  }()) {
    sim_.edit(1, [](McuData& d) { d.ext_flash.emplace(); });
    sim_.edit(2, [](McuData& d) { d.blob_info = Bytes{1, 0x2A, 0, 1, 2, 0}; });
  }

  // Runs the given steps in one bus session that leaves the MCUs as they are on exit and keeps the
  // line rate unchanged.
  template <class Use>
  void session(Use&& use) {
    revoziz::comm::nurvbus::ConnectOptions options;
    options.on_exit = revoziz::comm::nurvbus::OnExit::NONE;
    options.negotiate_baudrate = false;
    comm_.communicate(use, options);
  }

  // Reads MCU 1's flash directly from the simulation, past the bus; such reads add nothing to the
  // flash's log, as the log checks show.
  Bytes flash(std::size_t from, std::size_t length) const {
    return sim_.data(1).ext_flash->read(static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(length));
  }

  // Built after the base class, so the device's path already exists when the communicator is made.
  revoziz::comm::nurvbus::Communicator comm_ = revoziz::testing::pty_communicator(device_.path());
};

// Byte i holds i modulo 256, so a byte that is misplaced in flash shows where it came from.
Bytes counting(std::size_t size) {
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(i);
  return out;
}

// Refused commands throw and leave no log entry, so the log holds only the five operations that
// went through.
TEST_F(SimulatedExtFlash, KeepsNorRulesAndRefusesWhatDoesNotFit) {
  session([&](Session& s) {
    s.send.zv_tx_mb_db_ext_flash_sector_erase(0x1000);
    EXPECT_THROW(s.send.zv_tx_mb_db_ext_flash_sector_erase(0x1800), revoziz::GotFail) << "unaligned";
    EXPECT_THROW(s.send.zv_tx_mb_db_ext_flash_sector_erase(ExtFlash::SIZE), revoziz::GotFail) << "beyond the flash";
    // Across a page boundary the firmware goes on into the next page.
    s.send.zv_tx_mb_db_ext_flash_write(0x10F0, counting(300));
    s.send.zv_tx_mb_db_ext_flash_write(0x10F0, Bytes{0xF0});
    EXPECT_THROW(s.send.zv_tx_mb_db_ext_flash_write(ExtFlash::SIZE - 1, Bytes{0, 0}), revoziz::GotFail);
    EXPECT_THROW(s.send.zv_tx_mb_db_ext_flash_read(ExtFlash::SIZE - 1, 2), revoziz::GotNOK);
    Bytes expected = counting(300);
    expected[0] = 0x00;  // 0x00 & 0xF0: programming only clears bits
    EXPECT_EQ(s.send.zv_tx_mb_db_ext_flash_read(0x10F0, 300)->data(), expected);
    // The CRC over 299 bytes from 0x10F1 is checked against the library's GD32 CRC of the expected
    // bytes without their first one.
    const auto crc = s.send.zv_tx_mb_db_ext_flash_calc_crc32(0x10F1, 299)->crc32();
    EXPECT_EQ(static_cast<std::uint64_t>(crc),
              revoziz::util::load_le(revoziz::util::CRCGD::crc32(ByteView(expected).subspan(1))));
  });
  // The erase reached from 0x1000 up to where the write began, so those 0xF0 bytes stay 0xFF.
  EXPECT_EQ(flash(0x1000, 0xF0), Bytes(0xF0, 0xFF)) << "erased";
  EXPECT_EQ(sim_.data(1).ext_flash->log,
            (std::vector<ExtFlashOp>{{Kind::ERASE, 0x1000, 4096},
                                     {Kind::PROGRAM, 0x10F0, 300},
                                     {Kind::PROGRAM, 0x10F0, 1},
                                     {Kind::READ, 0x10F0, 300},
                                     {Kind::CRC, 0x10F1, 299}}));
}

// In WRAPS mode a write cannot leave its page: the offset wraps inside the 256-byte page from
// 0x200, and the next page stays erased.
TEST_F(SimulatedExtFlash, BarePageProgramWrapsInsideItsPageAndKeepsTheLastPage) {
  sim_.edit(1, [](McuData& d) { d.ext_flash->page_program = ExtFlash::PageProgram::WRAPS; });
  session([&](Session& s) { s.send.zv_tx_mb_db_ext_flash_write(0x2F0, counting(300)); });
  // 300 bytes from 0x2F0: the page buffer keeps bytes 44..299, at 0x2F0 + 44 - 0x100 onward.
  Bytes page(256);
  // The page offset starts at 0xF0, so byte 44 lands at (0xF0 + 44) % 256 = 28 and byte 299 at 27,
  // covering the whole page.
  for (std::size_t i = 44; i < 300; ++i) page[(0xF0 + i) % 256] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(flash(0x200, 256), page);
  EXPECT_EQ(flash(0x300, 256), Bytes(256, 0xFF));
}

// The fixture's MCU keeps its flash across both rounds; each round sets one fault, and neither CRC
// request may reach the flash log.
TEST_F(SimulatedExtFlash, CrcFaultsAnswerNothingOrNok) {
  for (auto fault : {ExtFlash::CrcFault::NO_REPLY, ExtFlash::CrcFault::NOK}) {
    sim_.edit(1, [&](McuData& d) { d.ext_flash->crc_fault = fault; });
    // A fault that answers nothing is announced beforehand, so the silence is not counted against
    // the test.
    if (fault == ExtFlash::CrcFault::NO_REPLY) expect_silence();
    session([&](Session& s) {
      if (fault == ExtFlash::CrcFault::NO_REPLY) {
        EXPECT_THROW(s.send.zv_tx_mb_db_ext_flash_calc_crc32(0, 16), revoziz::GotNoReply);
      } else {
        EXPECT_THROW(s.send.zv_tx_mb_db_ext_flash_calc_crc32(0, 16), revoziz::GotNOK);
      }
    });
  }
  EXPECT_TRUE(sim_.data(1).ext_flash->log.empty());
}

// The six identity bytes at offset 7 are not enough on their own; only after the marker text is
// written at offset 0 does the firmware report a blob.
TEST_F(SimulatedExtFlash, BlobIdentityStandsWithTheMarkerInTheRunningFirmwareOnly) {
  session([&](Session& s) {
    EXPECT_EQ(s.get_blob_kvid(), std::nullopt) << "blank flash";
    s.send.zv_tx_mb_db_ext_flash_write(7, Bytes{1, 0x23, 0x01, 4, 5, 2});
    EXPECT_EQ(s.get_blob_kvid(), std::nullopt) << "no marker yet";
    s.send.zv_tx_mb_db_ext_flash_write(0, Bytes{'D', 'i', 's', 'p', 'D', 'e', 'f'});
    const auto info = s.get_blob_version();
    EXPECT_EQ(info.kvid().str(), "DDB0291-04v05pre2");
    EXPECT_EQ(info.blob_type(), 1);
    // Only collection 0 exists, so asking for collection 1 is refused.
    EXPECT_THROW(s.get_blob_version(1), revoziz::GotNOK) << "one collection";
    s.set_target_mcu(2);
    // MCU 2 has no external flash and answers with the blob_info set in the fixture.
    EXPECT_EQ(s.get_blob_kvid()->str(), "DDB0042-01v02") << "a profile's fixed answer";
  });
  // In the bootloader, no identity is reported and flash reads and erases are refused, so the
  // erase below must leave the marker in place.
  sim_.edit(1, [](McuData& d) { d.in_bootloader = true; });
  session([&](Session& s) {
    EXPECT_EQ(s.get_blob_kvid(), std::nullopt);
    EXPECT_THROW(s.send.zv_tx_mb_db_ext_flash_read(0, 7), revoziz::GotNOK);
    EXPECT_THROW(s.send.zv_tx_mb_db_ext_flash_sector_erase(0), revoziz::GotNOK);
  });
  EXPECT_EQ(flash(0, 7), (Bytes{'D', 'i', 's', 'p', 'D', 'e', 'f'})) << "the bootloader erased nothing";
}

// The bytes text fills the flash from address 0, and anything past it reads as erased 0xFF.
TEST(DevsimExtFlashProfile, ReadsTheKeyAndNamesBadFields) {
  const auto profile = SimulationProfile::from_json(R"({"mcus": [{"ext_flash": {
      "bytes": "44 69 73 70", "crc_fault": "nok", "page_program": "wraps", "dead_byte": 4096}}]})");
  const auto& flash = profile.mcus.at(1).ext_flash;
  ASSERT_TRUE(flash.has_value());
  EXPECT_EQ(flash->read(0, 5), (Bytes{0x44, 0x69, 0x73, 0x70, 0xFF}));
  EXPECT_EQ(flash->crc_fault, ExtFlash::CrcFault::NOK);
  EXPECT_EQ(flash->page_program, ExtFlash::PageProgram::WRAPS);
  EXPECT_EQ(flash->dead_byte, 4096u);
  // Each text breaks one rule: an unknown crc_fault, an unknown page_program, a dead_byte beyond
  // the flash, an unknown key, and ext_flash together with blob_info.
  const char* bad[] = {
      R"({"mcus": [{"ext_flash": {"crc_fault": "slow"}}]})",
      R"({"mcus": [{"ext_flash": {"page_program": "skips"}}]})",
      R"({"mcus": [{"ext_flash": {"dead_byte": "0x1000000"}}]})",
      R"({"mcus": [{"ext_flash": {"size": 1}}]})",
      R"({"mcus": [{"ext_flash": {}, "blob_info": "00"}]})",
  };
  for (const char* text : bad) {
    try {
      SimulationProfile::from_json(text);
      ADD_FAILURE() << "accepted " << text;
    } catch (const std::invalid_argument& e) {
      // Only the path's start is checked, so each error must at least point inside the first MCU.
      EXPECT_NE(std::string(e.what()).find("'mcus[0]."), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace devsim
