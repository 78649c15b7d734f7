/*
 * Runs tibus::Communicator against the simulated TI ROM bootloader on a pseudo-terminal, using the
 * TiRomOnPty fixture. Each test passes one callable to communicate, which opens and synchronises a
 * session, lends it to the callable and on leaving resets the chip and closes the port, unless
 * reset on exit is turned off. The tests check a full flash write, whose CRC is compared with
 * zlib's, and the error mapping on a silent chip, a busy port and a refused reset. They also check
 * that a borrowed driver from the options is the one the session uses and that it is closed
 * afterwards.
 */
#include "revoziz/comm/tibus/communicator.hpp"

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "revoziz/comm/tibus/ti_rom_fixture.hpp"
#include "support/subprocess.hpp"

namespace revoziz::comm::tibus {
namespace {

using devsim::TiRomFault;

// The address where the erase, download and CRC calls start, and the address the ROM's flash image
// is compared from.
constexpr std::uint32_t FLASH_START = 0x00200000;

Bytes random_image(std::size_t size) {
  // A fixed seed, so each run writes the same image and a failure can be repeated.
  std::mt19937 generator(2538);
  std::uniform_int_distribution<int> byte(0, 255);
  Bytes image(size);
  for (auto& b : image) b = static_cast<std::uint8_t>(byte(generator));
  return image;
}

// zlib's CRC-32 of the bytes, computed by Python.
std::uint32_t zlib_crc32(const Bytes& data) {
  // The process id in the file name keeps test processes running side by side from writing the
  // same file.
  const auto path = std::filesystem::temp_directory_path() /
                    ("tibus_image_" + std::to_string(::getpid()) + ".bin");
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  // The script reads standard input, so the file written above is handed to the child as its
  // input, and its printed decimal value is parsed below.
  const auto result = revoziz::testing::run_process(
      {"/usr/bin/python3", "-c", "import sys, zlib; print(zlib.crc32(sys.stdin.buffer.read()))"},
      path.string());
  std::filesystem::remove(path);
  EXPECT_EQ(result.exit_status, 0);
  return static_cast<std::uint32_t>(std::stoul(result.out));
}

class TiCommunicator : public TiRomOnPty {
 protected:
  Communicator communicator_{device_.path()};
};

TEST_F(TiCommunicator, WritesA128KiBImageWhoseCrcMatchesZlib) {
  const Bytes image = random_image(128 * 1024);
  std::vector<std::uint8_t> statuses;
  // The session's CRC32 result becomes the value that communicate returns.
  const std::uint32_t crc = communicator_.communicate(
      [&](Session& session) {
        EXPECT_EQ(session.get_chip_id(), 0xB964u);
        // The erase comes first: written over old content, the flash fails, as the next test shows
        // through the CRC.
        session.erase(FLASH_START, static_cast<std::uint32_t>(image.size()), 2.0);
        // Each step announces n bytes with DOWNLOAD and then sends exactly those n bytes. Both
        // calls return a status byte.
        for (std::size_t offset = 0; offset < image.size(); offset += MAX_DATA) {
          const std::size_t n = std::min(MAX_DATA, image.size() - offset);
          statuses.push_back(session.download(static_cast<std::uint32_t>(FLASH_START + offset),
                                              static_cast<std::uint32_t>(n)));
          statuses.push_back(session.send_data(ByteView(image).subspan(offset, n)));
        }
        return session.crc32(FLASH_START, static_cast<std::uint32_t>(image.size()));
      },
      options());
  EXPECT_EQ(crc, zlib_crc32(image));
  EXPECT_EQ(statuses.size(), 2u * 521u);  // 520 full packets and one of 32 bytes
  // Every status must be 0x40, which status_name calls SUCCESS.
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 0x40), static_cast<long>(statuses.size()));
  const Bytes flash = device_.rom().flash();
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
  // Leaving reset the chip out of its bootloader.
  EXPECT_TRUE(device_.wait_for_resets(1));
  // The last packet the ROM took is the one-byte 0x25 command sent when the session ends. Without
  // reset on exit only the ping appears.
  EXPECT_EQ(device_.rom().packets().back(), Bytes{0x25});
}

TEST_F(TiCommunicator, SkippingTheEraseLeavesACrcMismatch) {
  // Without an erase the sends report FLASH_FAIL, which this test does not check, so the flash
  // keeps content that the CRC exposes.
  const Bytes image = random_image(4096);
  const std::uint32_t crc = communicator_.communicate(
      [&](Session& session) {
        for (std::size_t offset = 0; offset < image.size(); offset += MAX_DATA) {
          const std::size_t n = std::min(MAX_DATA, image.size() - offset);
          session.download(static_cast<std::uint32_t>(FLASH_START + offset), static_cast<std::uint32_t>(n));
          session.send_data(ByteView(image).subspan(offset, n));
        }
        return session.crc32(FLASH_START, static_cast<std::uint32_t>(image.size()));
      },
      options());
  EXPECT_NE(crc, zlib_crc32(image));
}

TEST_F(TiCommunicator, SilentBootloaderIsASessionStartErrorAfterThreeSyncs) {
  device_.rom().set_silent(true);
  // Swapped in before the session starts, so the three sync time-outs pass on the short clock.
  expect_silence();
  auto driver = open_driver();
  Session::Options o = options();
  o.driver = driver.get();
  bool used = false;
  try {
    communicator_.communicate([&](Session&) { used = true; }, o);
    FAIL() << "no error";
  } catch (const SessionStartError& e) {
    EXPECT_EQ(e.message(), "Failed to connect.");
    try {
      std::rethrow_exception(e.cause());
    } catch (const GotNoReply& cause) {
      EXPECT_EQ(cause.message(), "Expected acknowledging reply. Got no reply.");
    }
  }
  EXPECT_FALSE(used);
  // Three sync attempts, each written as the bytes 55 55, before the GotNoReply is wrapped.
  EXPECT_EQ(writes_of("W: 55 55"), 3u);
  // The borrowed driver is closed, as the bus session expects after the hand-over.
  EXPECT_FALSE(driver->is_open());
}

TEST_F(TiCommunicator, BorrowedDriverIsReopenedUsedAndClosed) {
  auto driver = open_driver();
  // Closed before the hand-over, so the session has to reopen this same object and must not make a
  // driver of its own.
  driver->close();
  Session::Options o = options();
  o.driver = driver.get();
  const SerialDriver* seen = nullptr;
  communicator_.communicate([&](Session& session) { seen = &session.driver(); }, o);
  // Pointer equality proves that the session worked through the borrowed driver.
  EXPECT_EQ(seen, driver.get());
  EXPECT_FALSE(driver->is_open());
  EXPECT_TRUE(device_.wait_for_resets(1));
}

TEST_F(TiCommunicator, WithoutResetOnExitTheChipStaysInItsBootloader) {
  communicator_.set_reset_on_exit(false);
  communicator_.communicate([](Session& session) { session.ping(); }, options());
  EXPECT_EQ(device_.resets(), 0u);
  // Only the ping reached the ROM and no reset packet followed, so the chip stays synced.
  EXPECT_EQ(device_.rom().packets(), std::vector<Bytes>{Bytes{0x20}});
  EXPECT_TRUE(device_.rom().synced());
}

TEST_F(TiCommunicator, FailedUseStillResetsAndClosesAndItsErrorPasses) {
  auto driver = open_driver();
  Session::Options o = options();
  o.driver = driver.get();
  // The use's ValueError passes unchanged, and the reset and the close both still happen.
  EXPECT_THROW(communicator_.communicate([](Session&) { throw builtin::ValueError("use"); }, o),
               builtin::ValueError);
  EXPECT_TRUE(device_.wait_for_resets(1));
  EXPECT_FALSE(driver->is_open());
}

TEST_F(TiCommunicator, RefusedResetIsASessionStopErrorAndThePortIsClosedAnyway) {
  auto driver = open_driver();
  Session::Options o = options();
  o.driver = driver.get();
  try {
    communicator_.communicate(
        [&](Session& session) {
          session.ping();
          // Set after the ping, so the NACK falls on the reset packet sent while leaving.
          device_.rom().inject(TiRomFault::NACK);
          throw builtin::ValueError("use");
        },
        o);
    FAIL() << "no error";
  } catch (const SessionStopError& e) {
    EXPECT_EQ(e.message(), "Failed to disconnect.");
    // The reset's GotNACK replaces the use's ValueError as the error that comes out.
    EXPECT_THROW(std::rethrow_exception(e.cause()), GotNACK);
  }
  EXPECT_FALSE(driver->is_open());
  // The chip refused the reset, so no reset was counted, yet the port was still closed.
  EXPECT_EQ(device_.resets(), 0u);
}

TEST_F(TiCommunicator, BusyPortIsASessionStartErrorWithTheBusyCause) {
  // The holder keeps the port, so the communicator's own open fails before any byte is written.
  auto holder = open_driver();  // holds the port's exclusive lock
  try {
    communicator_.communicate([](Session&) { FAIL() << "no session expected"; }, options());
    FAIL() << "no error";
  } catch (const SessionStartError& e) {
    EXPECT_EQ(e.message(), "Failed to connect.");
    EXPECT_THROW(std::rethrow_exception(e.cause()), builtin::BlockingIOError);
  }
  EXPECT_TRUE(holder->is_open());
  // No sync was tried, and the holder's driver is left open and untouched.
  EXPECT_EQ(device_.rom().syncs(), 0u);
}

}  // namespace
}  // namespace revoziz::comm::tibus
