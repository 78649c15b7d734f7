// The asset collection written over the pty into a simulated display board's external flash:
// what is erased, written and checked, in which order, how the check falls back to reading
// back when the board computes no CRC, failed checks, short images, and the identity the
// board reports afterwards.
#include "revoziz/flashing/procedure/blob.hpp"

#include <gtest/gtest.h>

#include "revoziz/comm/simulated_device.hpp"
#include "revoziz/exceptions.hpp"
#include "revoziz/flashing/procedure/area_recorder.hpp"
#include "revoziz/flashing/procedure/choose.hpp"
#include "revoziz/flashing/procedure/pty_communicator.hpp"
#include "support/log_capture.hpp"

namespace revoziz::flashing::procedure {
namespace {

namespace nb = gen::nurvbus3c;
namespace logging = util::logging;
using Op = devsim::ExtFlashOp;
using Kind = devsim::ExtFlashOp::Kind;
using CrcFault = devsim::ExtFlash::CrcFault;

constexpr std::uint16_t WRITE = 0x6606;

// An asset collection: the marker, the identity the board reports (blob type, project major
// and minor, version, prerelease), then content, with one blank packet at 0x0A00.
Bytes asset_image(std::size_t size, int major) {
  Bytes image(size);
  for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<std::uint8_t>(i * 7 + 3);
  const Bytes head{'D', 'i', 's', 'p', 'D', 'e', 'f', 1, static_cast<std::uint8_t>(major),
                   static_cast<std::uint8_t>(major >> 8), 4, 5, 0};
  std::copy(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(std::min(size, head.size())), image.begin());
  if (size >= 0x0B00) std::fill(image.begin() + 0x0A00, image.begin() + 0x0B00, 0xFF);
  return image;
}

id::KVID ddb(int major) { return id::KVID(id::Project("DDB", static_cast<std::uint64_t>(major), 4), id::KVVersion(5, 0)); }

class AssetWrite : public revoziz::testing::SimulatedDeviceTest {
 protected:
  AssetWrite() : SimulatedDeviceTest([] {
    devsim::Profile p;
    p.main = 1;
    p.mcus = {revoziz::testing::mcu(1, 0x20, nb::CPU_QUERY_CPUID_GD32_F425)};
    return p;
  }()) {
    // An older collection, larger than the new one: what is not erased stays behind.
    const Bytes old = asset_image(20000, 42);
    sim_.edit(1, [&](devsim::McuData& d) {
      d.ext_flash.emplace();
      d.ext_flash->content = old;
    });
  }

  void set_flash(CrcFault fault, std::optional<std::uint32_t> dead_byte = {}) {
    sim_.edit(1, [&](devsim::McuData& d) {
      d.ext_flash->crc_fault = fault;
      d.ext_flash->dead_byte = dead_byte;
    });
  }

  // Runs the procedure; the error's message, or none.
  std::optional<std::string> write(const Bytes& image) {
    std::optional<std::string> error;
    comm_.communicate([&](comm::nurvbus::Session& s) {
      try {
        blob(areas_, s, image, {});
      } catch (const RevozizException& e) {
        error = e.what();
      }
    });
    return error;
  }

  std::optional<id::KVID> identity() {
    std::optional<id::KVID> kvid;
    comm_.communicate([&](comm::nurvbus::Session& s) { kvid = s.get_blob_kvid(); });
    return kvid;
  }

  std::vector<Op> log(std::optional<Kind> only = {}) const {
    std::vector<Op> out;
    const auto data = sim_.data(1);
    for (const auto& op : data.ext_flash->log) {
      if (!only || op.kind == *only) out.push_back(op);
    }
    return out;
  }

  Bytes flash(std::size_t from, std::size_t to) const {
    return sim_.data(1).ext_flash->read(static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(to - from));
  }

  comm::nurvbus::Communicator comm_ = revoziz::testing::pty_communicator(device_.path());
  revoziz::testing::AreaRecorder areas_;

  // (type, size, done) of every area opened.
  std::vector<std::tuple<StepType, std::int64_t, std::int64_t>> areas() const {
    std::vector<std::tuple<StepType, std::int64_t, std::int64_t>> out;
    for (const auto& a : areas_.areas) out.emplace_back(a.type, a.size, a.done);
    return out;
  }
};

TEST_F(AssetWrite, ErasesAlignedSectorsWritesPagesChecksFromTheMarkerOnAndMarksLast) {
  EXPECT_EQ(choose_procedure(std::nullopt, ddb(291), PayloadType::ASSETS, nb::CPU_QUERY_CPUID_GD32_F425, 4).name,
            "blob");
  EXPECT_EQ(identity(), ddb(42));
  const Bytes image = asset_image(10000, 291);
  device_.clear_requests();
  EXPECT_EQ(write(image), std::nullopt);

  // Three sectors erased, 39 pages written (the blank one skipped), the CRC over the 9993
  // bytes after the marker, the marker last.
  std::vector<Op> expected{{Kind::ERASE, 0, 4096}, {Kind::ERASE, 4096, 4096}, {Kind::ERASE, 8192, 4096}};
  for (std::uint32_t at = 0; at < 10000; at += 256) {
    if (at != 0x0A00) expected.push_back({Kind::PROGRAM, at, std::min<std::uint32_t>(256, 10000 - at)});
  }
  expected.push_back({Kind::CRC, 7, 9993});
  expected.push_back({Kind::PROGRAM, 0, 7});
  EXPECT_EQ(log(), expected);
  // The first page went out with its marker blanked.
  for (const auto& f : device_.requests()) {
    if (f.code == WRITE && f.payload.size() == 4 + 256 && f.payload[0] == 0 && f.payload[1] == 0) {
      EXPECT_EQ(Bytes(f.payload.begin() + 4, f.payload.begin() + 11), Bytes(7, 0xFF));
    }
  }
  EXPECT_EQ(flash(0, 10000), image);
  EXPECT_EQ(flash(10000, 12288), Bytes(2288, 0xFF));
  const Bytes old = asset_image(20000, 42);
  EXPECT_EQ(flash(12288, 20000), Bytes(old.begin() + 12288, old.end()));
  using T = std::tuple<StepType, std::int64_t, std::int64_t>;
  EXPECT_EQ(areas(), (std::vector<T>{T{StepType::ERASE, 12288, 12288}, T{StepType::BODY, 10000, 10000},
                                           T{StepType::VERIFY, 9993, 9993}, T{StepType::MAGIC, 7, 7}}));
  EXPECT_EQ(identity(), ddb(291));
}

TEST_F(AssetWrite, BoardWithoutItsCrcIsCheckedByReadingBack) {
  struct Case {
    const char* name;
    CrcFault fault;
    const char* prefix;
  };
  const Case cases[] = {
      {"no reply", CrcFault::NO_REPLY,
       "Timed out waiting for device to calculate checksum of written assets. This was probably caused by a bug in "
       "firmware. "},
      {"NOK", CrcFault::NOK, "Device is not able to calculate checksum of written assets. "},
  };
  const Bytes image = asset_image(10000, 291);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_flash(c.fault);
    sim_.edit(1, [](devsim::McuData& d) { d.ext_flash->log.clear(); });
    // A silent board costs a short real time for each attempt of the CRC command.
    auto clock = std::make_shared<util::ManualClock>(c.fault == CrcFault::NO_REPLY ? 1.0 : ANSWERING);
    util::ScopedClock scope(clock);
    revoziz::testing::LogCapture logs("revoziz.flashing.procedure.blob");
    EXPECT_EQ(write(image), std::nullopt);
    EXPECT_TRUE(logs.has(logging::WARNING, std::string(c.prefix) + "Please ensure you are running the latest firmware version."));
    EXPECT_TRUE(logs.has(logging::INFO, "Falling back to checking block by block."));
    if (c.fault == CrcFault::NO_REPLY) {
      // Each of the session's three attempts waited the CRC's own time-out.
      EXPECT_GE(clock->now(), 3 * BLOB_CRC_TIMEOUT);
    }
    std::vector<Op> reads;
    for (std::uint32_t at = 0; at < 10000; at += 256) reads.push_back({Kind::READ, at, std::min<std::uint32_t>(256, 10000 - at)});
    EXPECT_EQ(log(Kind::READ), reads);
    EXPECT_TRUE(log(Kind::CRC).empty());
    EXPECT_EQ(log().back(), (Op{Kind::PROGRAM, 0, 7}));
    EXPECT_EQ(flash(0, 10000), image);
  }
  EXPECT_EQ(identity(), ddb(291));
}

TEST_F(AssetWrite, FailedCheckLeavesTheCollectionUnmarked) {
  struct Case {
    const char* name;
    CrcFault fault;
    const char* message;
  };
  const Case cases[] = {
      {"the board's CRC", CrcFault::NONE, "Asset write failed: Bad checksum."},
      {"reading back", CrcFault::NOK, "Asset verification failed."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A cell that takes no program, in the middle of the image.
    set_flash(c.fault, 5000);
    sim_.edit(1, [](devsim::McuData& d) { d.ext_flash->log.clear(); });
    revoziz::testing::LogCapture logs("revoziz.flashing.procedure.blob");
    EXPECT_EQ(write(asset_image(10000, 291)), c.message);
    EXPECT_EQ(logs.has_prefix(logging::WARNING, "Asset checksum 0x"), c.fault == CrcFault::NONE);
    EXPECT_NE(log(Kind::PROGRAM).back(), (Op{Kind::PROGRAM, 0, 7})) << "no marker";
    EXPECT_EQ(identity(), std::nullopt);
  }
}

TEST_F(AssetWrite, ImageShorterThanItsMarkerIsRefusedBeforeAnyErase) {
  for (std::size_t size : {0, 6}) {
    EXPECT_THROW(
        comm_.communicate([&](comm::nurvbus::Session& s) { blob(areas_, s, asset_image(size, 291), {}); }),
        InvalidFormatError)
        << size;
  }
  EXPECT_TRUE(log().empty());
  EXPECT_TRUE(areas_.areas.empty());
  EXPECT_EQ(identity(), ddb(42));

  // An image that is its marker alone has nothing to write or check but the marker.
  EXPECT_EQ(write(asset_image(7, 291)), std::nullopt);
  EXPECT_EQ(log(), (std::vector<Op>{{Kind::ERASE, 0, 4096}, {Kind::PROGRAM, 0, 7}}));
  using T = std::tuple<StepType, std::int64_t, std::int64_t>;
  EXPECT_EQ(areas(), (std::vector<T>{T{StepType::ERASE, 4096, 4096}, T{StepType::BODY, 7, 7},
                                           T{StepType::MAGIC, 7, 7}}));
}

}  // namespace
}  // namespace revoziz::flashing::procedure
