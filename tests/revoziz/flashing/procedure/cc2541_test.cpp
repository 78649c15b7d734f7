// The CC2541 written in 128-byte blocks over the pty: where each block lands, which pages the
// simulated chip erases, blank blocks skipped, a short last block padded, refusals.
#include "revoziz/flashing/procedure/cc2541.hpp"

#include <gtest/gtest.h>

#include "revoziz/comm/simulated_device.hpp"
#include "revoziz/exceptions.hpp"
#include "revoziz/flashing/procedure/choose.hpp"
#include "revoziz/flashing/procedure/pty_communicator.hpp"

namespace revoziz::flashing::procedure {
namespace {

namespace nb = gen::nurvbus3c;
using Kind = devsim::FlashWrite::Kind;

class Cc2541Write : public revoziz::testing::SimulatedDeviceTest {
 protected:
  Cc2541Write() : SimulatedDeviceTest([] {
    devsim::Profile p;
    p.main = 1;
    p.mcus = {revoziz::testing::mcu(1, 0x20, nb::CPU_QUERY_CPUID_CC2541)};
    return p;
  }()) {
    // Old firmware everywhere: a write that skipped an erase would leave it behind.
    sim_.edit(1, [](devsim::McuData& d) { d.flash.assign(256 * 1024, 0x5A); });
  }

  void write(const Bytes& image) {
    comm_.communicate([&](comm::nurvbus::Session& s) { cc2541(*progress_, s, image, {}); });
  }

  comm::nurvbus::Communicator comm_ = revoziz::testing::pty_communicator(device_.path());
  std::unique_ptr<AreaProgress> progress_ = noop_areas();
};

TEST_F(Cc2541Write, BlocksLandPastTheBootloaderBlankOnesSkippedAndTheShortLastPadded) {
  // Bootloader part, then 2 KiB + 128 blank + 100 bytes: 16 blocks, one skipped, one short.
  Bytes image(4096 + 2048 + 128 + 100);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 13 + 1);
  std::fill(image.begin() + 4096 + 2048, image.begin() + 4096 + 2048 + 128, 0xFF);
  write(image);

  const auto data = sim_.data(1);
  std::vector<std::uint32_t> programmed;
  for (const auto& w : data.write_log) {
    if (w.kind == Kind::PROGRAM) programmed.push_back(w.address);
  }
  ASSERT_EQ(programmed.size(), 17u);
  EXPECT_EQ(programmed.front(), 0x1000u);
  EXPECT_EQ(programmed[15], 0x1000u + 2048u - 128u);
  EXPECT_EQ(programmed.back(), 0x1000u + 2048u + 128u);
  const Bytes written(data.flash.begin() + 0x1000, data.flash.begin() + 0x1000 + 2048 + 128 + 128);
  Bytes expected(image.begin() + 4096, image.end());
  expected.resize(2048 + 128 + 128, 0xFF);
  EXPECT_EQ(written, expected);
}

TEST_F(Cc2541Write, AnImageWithNothingAfterTheBootloaderIsRefused) {
  EXPECT_THROW(write(Bytes(4096, 0x00)), InvalidFormatError);
  EXPECT_THROW(write(Bytes(4096 + 256 * 1024, 0x00)), InvalidFormatError);
  EXPECT_TRUE(sim_.data(1).write_log.empty());
  EXPECT_EQ(choose_procedure(std::nullopt, id::KVID(id::Project("SW", 700, 1), id::KVVersion(1, 0)),
                             PayloadType::FIRMWARE, nb::CPU_QUERY_CPUID_CC2541, 4)
                .name,
            "cc2541");
}

}  // namespace
}  // namespace revoziz::flashing::procedure
