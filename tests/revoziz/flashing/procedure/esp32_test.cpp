// The ESP32-C3 written over the pty through the transmitter's main MCU, as its firmware takes an
// over-the-air update: every packet sent (blank ones too), the areas, END refusing, a slow
// erase waited for, lost replies retried without restarting the update, and after the reset
// that follows the MCU reporting the identity of what was written.
#include "revoziz/flashing/procedure/esp32.hpp"

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "revoziz/comm/simulated_device.hpp"
#include "revoziz/exceptions.hpp"
#include "revoziz/flashing/procedure/area_recorder.hpp"
#include "revoziz/flashing/procedure/choose.hpp"
#include "revoziz/flashing/procedure/pty_communicator.hpp"
#include "revoziz/temp_folder.hpp"
#include "support/subprocess.hpp"
#include "tools/devsim/simulation.hpp"

namespace revoziz::flashing::procedure {
namespace {

namespace nb = gen::nurvbus3c;
using comm::nurvbus::Session;
using Kind = devsim::Esp32OtaStep::Kind;
using Step = devsim::Esp32OtaStep;

constexpr int ESP32 = 3;  // behind the transmitter's main MCU
constexpr const char* OLD_IDENTITY = "SW0652-03v01";
constexpr const char* NEW_IDENTITY = "SW0652-04v02";

// An application image from the generator script, and its SHA-256 as the script computed it.
struct Esp32Image {
  Bytes bytes;
  std::string sha256;
};

Esp32Image make_image(int seed, std::optional<int> first_byte = {}) {
  revoziz::testing::TempFolder folder;
  const auto path = (folder.path() / "app.bin").string();
  std::vector<std::string> argv{"python3", REVOZIZ_SOURCE_DIR "/tests/revoziz/flashing/procedure/make_esp32_image.py",
                                path, std::to_string(seed)};
  if (first_byte) argv.push_back(std::to_string(*first_byte));
  const auto run = revoziz::testing::run_process(argv);
  EXPECT_EQ(run.exit_status, 0);
  std::ifstream in(path, std::ios::binary);
  Esp32Image image{Bytes(std::istreambuf_iterator<char>(in), {}), run.out.substr(0, 64)};
  EXPECT_EQ(image.sha256.size(), 64u);
  return image;
}

class Esp32Write : public ::testing::Test {
 protected:
  Esp32Write()
      : sim_(devsim::SimulationProfile::from_file(REVOZIZ_SOURCE_DIR "/tools/devsim/profiles/transmitter.json")) {
    sim_.start();
  }

  // The firmware's settings; the new image's identity is known to it.
  void configure(const std::function<void(devsim::Esp32Ota&)>& change = {}) {
    sim_.mcus().edit(ESP32, [&](devsim::McuData& d) {
      d.esp32_ota.images[image_.sha256] = devsim::Version{652, 4, 2, 0, 'A'};
      if (change) change(d.esp32_ota);
    });
  }

  // Runs the procedure on the ESP32 in one session; returns the DeviceReboot's text, or
  // rethrows what else ended it.
  std::string write(const Bytes& image) {
    std::string ended;
    comm_.communicate([&](Session& s) {
      s.set_target_mcu(ESP32);
      try {
        esp32(progress_, s, image, {});
      } catch (const DeviceReboot& reboot) {
        EXPECT_EQ(reboot.last_response(), nullptr);
        ended = reboot.what();
      }
    });
    return ended;
  }

  // The identity before and after the reset that the run gives an MCU behind the main one.
  std::pair<std::string, std::string> identity_around_reset() {
    std::pair<std::string, std::string> out;
    comm_.communicate([&](Session& s) {
      s.set_target_mcu(ESP32);
      out.first = s.get_fw_version().kvid().str();
      s.set_operating_mode(fw::OpMode::RESET);
      s.query_mcu();
      out.second = s.get_fw_version().kvid().str();
    });
    return out;
  }

  std::vector<Step> steps() { return sim_.mcus().data(ESP32).esp32_ota.steps; }

  // BEGIN, every packet in order, END with its status.
  static std::vector<Step> whole_update(std::size_t size, std::int32_t status = 0) {
    std::vector<Step> out{{Kind::BEGIN, 0, static_cast<std::uint32_t>(size), 0}};
    for (std::size_t at = 0; at < size; at += 1024) {
      out.push_back({Kind::WRITE, static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(std::min<std::size_t>(1024, size - at)), 0});
    }
    out.push_back({Kind::END, 0, 0, status});
    return out;
  }

  std::shared_ptr<util::ManualClock> clock_ = std::make_shared<util::ManualClock>(5.0);
  util::ScopedClock scoped_{clock_};
  nb::ScopedGuardValues guards_{revoziz::testing::guard_values()};
  devsim::Simulation sim_;
  comm::nurvbus::Communicator comm_ = revoziz::testing::pty_communicator(sim_.path());
  revoziz::testing::AreaRecorder progress_;
  Esp32Image image_ = make_image(7);
};

TEST_F(Esp32Write, EveryPacketGoesOutAndTheResetStartsTheWrittenImage) {
  configure();
  // 5648 bytes: packets at 2048 and 3072 are blank, the last one 528 bytes.
  ASSERT_EQ(image_.bytes.size(), 5648u);
  ASSERT_EQ(Bytes(image_.bytes.begin() + 2048, image_.bytes.begin() + 4096), Bytes(2048, 0xFF));

  EXPECT_EQ(write(image_.bytes), "ESP32 OTA flashing completed; rebooting device.");

  EXPECT_EQ(steps(), whole_update(5648));
  ASSERT_EQ(progress_.types(), (std::vector<StepType>{StepType::BODY, StepType::VERIFY}));
  for (const auto& area : progress_.areas) {
    EXPECT_EQ(area.size, 5648);
    EXPECT_EQ(area.offset, 0);
    EXPECT_EQ(area.done, 5648);
    EXPECT_TRUE(area.left_normally);
  }
  // The old image runs until the reset.
  EXPECT_EQ(identity_around_reset(), std::make_pair(std::string(OLD_IDENTITY), std::string(NEW_IDENTITY)));
  EXPECT_EQ(sim_.mcus().data(ESP32).esp32_ota.running, image_.bytes);
  EXPECT_EQ(choose_procedure(std::nullopt, id::KVID(id::Project("SW", 652, 3), id::KVVersion(4, 2)),
                             PayloadType::FIRMWARE, nb::CPU_QUERY_CPUID_ESP32_C3_FN4, 4)
                .name,
            "esp32");
}

TEST_F(Esp32Write, EndRefusingFailsTheUpdateAndTheOldImageStays) {
  struct Case {
    const char* name;
    std::optional<int> first_byte;
    std::optional<std::int32_t> end_status;  // the firmware's fault
    std::int32_t status;
  };
  for (const Case& c : {Case{"no image magic", 0xEA, std::nullopt, devsim::ESP32_OTA_VALIDATE_FAILED},
                        Case{"firmware refuses", std::nullopt, 0x1504, 0x1504}}) {
    SCOPED_TRACE(c.name);
    sim_.mcus().edit(ESP32, [](devsim::McuData& d) { d.esp32_ota.steps.clear(); });
    configure([&](devsim::Esp32Ota& ota) { ota.end_status = c.end_status; });
    const auto image = c.first_byte ? make_image(7, c.first_byte) : image_;
    try {
      write(image.bytes);
      ADD_FAILURE() << "the refused update was reported as written";
    } catch (const FailedCommandResponseError& e) {
      EXPECT_STREQ(e.what(), "Failed to update ESP32 firmware.");
    }
    EXPECT_EQ(steps(), whole_update(5648, c.status));
    EXPECT_EQ(identity_around_reset(), std::make_pair(std::string(OLD_IDENTITY), std::string(OLD_IDENTITY)));
  }
}

TEST_F(Esp32Write, AnEmptyImageIsRefusedBeforeAnythingIsSent) {
  configure();
  EXPECT_THROW(write({}), InvalidFormatError);
  EXPECT_TRUE(steps().empty());
  EXPECT_TRUE(progress_.areas.empty());
}

// An erase of seconds, announced with pre-results or not: the session's 0.3 s (or the
// catalogue's 2 s) would give up or retry in the middle of it.
TEST_F(Esp32Write, ASlowEraseIsWaitedForAndBeginSentOnce) {
  for (const bool announce : {true, false}) {
    SCOPED_TRACE(announce ? "announced" : "silent");
    sim_.mcus().edit(ESP32, [](devsim::McuData& d) { d.esp32_ota.steps.clear(); });
    configure([&](devsim::Esp32Ota& ota) {
      ota.erase_seconds_per_64k = 8.0;
      ota.announce = announce;
    });
    const double before = clock_->now();
    EXPECT_EQ(write(image_.bytes), "ESP32 OTA flashing completed; rebooting device.");
    EXPECT_GE(clock_->now() - before, 8.0);
    EXPECT_EQ(steps(), whole_update(5648));
  }
  EXPECT_EQ(identity_around_reset().second, NEW_IDENTITY);
}

// A reply lost after the firmware carried the command out: only that command goes again, BEGIN
// before any packet, a packet at its own offset; the update is never begun again half-way.
TEST_F(Esp32Write, ALostReplyRepeatsOnlyItsOwnCommand) {
  struct Case {
    const char* name;
    int lose_begin, lose_write;
    std::size_t repeated;  // index in the steps of the command sent twice
  };
  for (const Case& c : {Case{"begin", 1, 0, 0}, Case{"third packet", 0, 3, 3}}) {
    SCOPED_TRACE(c.name);
    sim_.mcus().edit(ESP32, [](devsim::McuData& d) { d.esp32_ota = {}; });
    configure([&](devsim::Esp32Ota& ota) {
      ota.lose_begin_reply = c.lose_begin;
      ota.lose_write_reply = c.lose_write;
    });
    EXPECT_EQ(write(image_.bytes), "ESP32 OTA flashing completed; rebooting device.");
    auto expected = whole_update(5648);
    expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(c.repeated), expected[c.repeated]);
    EXPECT_EQ(steps(), expected);
    EXPECT_EQ(identity_around_reset().second, NEW_IDENTITY);
  }
}

// A reboot announced in the middle lost the update: an error, not the procedure's normal end.
TEST_F(Esp32Write, ARebootInTheMiddleFailsTheUpdate) {
  configure();
  // The fault strikes the exchange after the second packet's: the third packet.
  sim_.device().on_request([this](const devsim::Frame& f) {
    if (f.code == 0x0822 && f.payload.size() > 4 && f.payload[1] == 0x04 && f.payload[0] == 0) {
      sim_.device().inject(devsim::faults::pre_result(1, 10, false));
    }
  });
  EXPECT_THROW(write(image_.bytes), CommunicationError);
  const auto sent = steps();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back(), (Step{Kind::WRITE, 2048, 1024, 0}));
}

}  // namespace
}  // namespace revoziz::flashing::procedure
