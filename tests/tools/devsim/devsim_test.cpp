#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "revoziz/comm/serial_driver.hpp"
#include "revoziz/util/clock.hpp"
#include "tools/devsim/device.hpp"

extern char** environ;

namespace devsim {
namespace {

const Bytes CPU_QUERY_TO_1{0xFF, 0x05, 0x01, 0x01, 0x00, 0x4B, 0xDB};
const Bytes CPU_QUERY_REPLY{0xFF, 0x0E, 0x00, 0x01, 0x00, 0x20, 0x01, 0x00,
                            0x01, 0x00, 0x12, 0x00, 0x00, 0x02, 0x95, 0x73};
const Bytes LEVEL1_QUERY{0xFF, 0x01, 0x01, 0x00, 0x00, 0xFE};

TEST(DevsimFrame, EncodesShortAndLongFramesWithTheMcuCrc) {
  EXPECT_EQ(encode_frame(1, 0x0001, {}, 0), CPU_QUERY_TO_1);
  EXPECT_EQ(encode_frame(1, 0x0001, {}, 1), (Bytes{0xFF, 0x05, 0x01, 0x01, 0x00, 0x14, 0x42}));
  const Bytes payload{0x20, 0x01, 0x00, 0x01, 0x00, 0x12, 0x00, 0x00, 0x02};
  EXPECT_EQ(encode_frame(0, 0x0001, payload, 0), CPU_QUERY_REPLY);
  const Bytes long_frame = encode_frame(1, 0x0230, Bytes(246, 0xAB), 0);
  EXPECT_EQ(Bytes(long_frame.begin(), long_frame.begin() + 4), (Bytes{0xFF, 0xFE, 0xFD, 0x00}));
  EXPECT_EQ(long_frame.size(), 1u + 3 + 3 + 246 + 4);
  EXPECT_EQ(encode_frame(1, 0x0230, Bytes(245, 0xAB), 0)[1], 0xFA);
}

TEST(DevsimFrame, ReaderSplitsQueriesAndFramesAfterAnyPreambles) {
  FrameReader reader;
  Bytes stream{0x42, 0xFF, 0xFF};  // noise, then extra preambles
  stream.insert(stream.end(), LEVEL1_QUERY.begin(), LEVEL1_QUERY.end());
  stream.insert(stream.end(), CPU_QUERY_TO_1.begin(), CPU_QUERY_TO_1.end());
  const Bytes long_frame = encode_frame(2, 0x0201, Bytes(300, 0x11), 0);
  stream.insert(stream.end(), long_frame.begin(), long_frame.end());
  std::vector<ReadEvent> events;
  for (auto b : stream) {
    if (auto e = reader.feed(b)) events.push_back(*e);
  }
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].kind, ReadEvent::Kind::LEVEL1_QUERY);
  EXPECT_EQ(events[1].frame.code, 0x0001);
  EXPECT_EQ(events[1].frame.addr, 1);
  EXPECT_TRUE(crc_matches(events[1].frame, 0));
  EXPECT_FALSE(crc_matches(events[1].frame, 1));
  EXPECT_TRUE(events[2].frame.long_form);
  EXPECT_EQ(events[2].frame.addr, 2);
  EXPECT_EQ(events[2].frame.payload, Bytes(300, 0x11));
  EXPECT_TRUE(crc_matches(events[2].frame, 0));
}

TEST(DevsimProfile, ReadsJsonWithHexTextsAndRejectsBadProfiles) {
  const auto profile = Profile::from_json(R"({"bus_version": 3, "echo": true, "main": 2,
      "mcus": [{"address": 2, "crc_type": 1, "cpu_type": "0x0600"}, {"address": 5}]})");
  EXPECT_EQ(profile.bus_version, 3);
  EXPECT_TRUE(profile.echo);
  EXPECT_EQ(profile.main_mcu().cpu_type, 0x0600);
  EXPECT_EQ(profile.main_mcu().crc_type, 1);
  EXPECT_EQ(profile.main_mcu().flags, 0);
  ASSERT_NE(profile.find(5), nullptr);
  EXPECT_EQ(Profile::from_json(R"({"mcus": [{}]})").main_mcu().flags, 0x20);
  for (const char* bad : {"", "[]", R"({"mcus": []})", R"({"bus_version": 5, "mcus": [{}]})",
                          R"({"main": 3, "mcus": [{"address": 1}]})",
                          R"({"mcus": [{"crc_type": "zero"}]})", R"({"echo": 1, "mcus": [{}]})"}) {
    EXPECT_THROW(Profile::from_json(bad), std::invalid_argument) << bad;
  }
}

// The level-1 answers of both bus generations, seen through the library's driver.
TEST(DevsimDevice, AnswersTheLevel1QueryByBusVersion) {
  revoziz::util::ScopedClock clock(std::make_shared<revoziz::util::ManualClock>(5.0));
  struct Case {
    int bus_version;
    Bytes answer;
  };
  const Bytes bus3_payload = Device::cpu_query_payload(Profile::single(3).main_mcu(), 1);
  Bytes bus3{0xFF, 0x0B};
  bus3.insert(bus3.end(), bus3_payload.begin(), bus3_payload.end());
  const Bytes covered(bus3.begin() + 1, bus3.end());
  const Bytes crc = frame_crc16(0, covered);
  bus3.insert(bus3.end(), crc.begin(), crc.end());
  for (const auto& c : {Case{4, {0xFF, 0xFB, 0x01, 0x00, 0xFE, 0xFF}}, Case{3, bus3}}) {
    Device device(Profile::single(c.bus_version));
    device.start();
    revoziz::comm::SerialDriver driver(device.path());
    driver.write(LEVEL1_QUERY);
    EXPECT_EQ(driver.read(c.answer.size(), true, 0.3), c.answer) << c.bus_version;
    ASSERT_TRUE(device.wait_for_requests(1));
    EXPECT_TRUE(device.requests()[0].level1);
  }
}

TEST(DevsimDevice, EchoingLineEchoesBeforeAnswering) {
  revoziz::util::ScopedClock clock(std::make_shared<revoziz::util::ManualClock>(5.0));
  auto profile = Profile::single();
  profile.echo = true;
  Device device(profile);
  device.start();
  revoziz::comm::SerialDriver driver(device.path());
  driver.write(CPU_QUERY_TO_1);
  EXPECT_EQ(driver.read(CPU_QUERY_TO_1.size(), true, 0.3), CPU_QUERY_TO_1);
  EXPECT_EQ(driver.read(CPU_QUERY_REPLY.size(), true, 0.3), CPU_QUERY_REPLY);
}

TEST(DevsimCommand, ServesTheProfileOnAPrintedPtyUntilStopped) {
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const std::string profile = std::string(REVOZIZ_SOURCE_DIR) + "/tools/devsim/profiles/hestbus4_gd32.json";
  std::string program = DEVSIM_COMMAND;
  char* argv[] = {program.data(), const_cast<char*>(profile.c_str()), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::FILE* lines = ::fdopen(out[0], "r");
  char path[256] = {};
  ASSERT_NE(std::fgets(path, sizeof path, lines), nullptr);
  std::string device(path);
  while (!device.empty() && device.back() == '\n') device.pop_back();
  {
    revoziz::util::ScopedClock clock(std::make_shared<revoziz::util::ManualClock>(10.0));
    revoziz::comm::SerialDriver driver(device);
    driver.write(CPU_QUERY_TO_1);
    EXPECT_EQ(driver.read(CPU_QUERY_REPLY.size(), true, 0.3), CPU_QUERY_REPLY);
  }
  ::kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::fclose(lines);
}

}  // namespace
}  // namespace devsim
