/*
 * Exercises the device simulator from its bytes upward: frame encoding and the byte-by-byte
 * FrameReader, JSON profiles, a Device serving a pseudo-terminal that the library's SerialDriver
 * opens, the TI ROM's packet handling, the devsim command run as a child process, and a
 * SimulationProfile fed into a Simulation. The Device tests install a ManualClock through
 * ScopedClock, so time moves only where a test advances it. Each of them builds a Device from a
 * profile, calls start(), and only then opens a SerialDriver on its path(). The bad-input tests
 * expect std::invalid_argument, and the simulation ones also expect its message to quote the
 * offending field.
 */
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "revoziz/comm/serial_driver.hpp"
#include "revoziz/exceptions.hpp"
#include "revoziz/util/clock.hpp"
#include "support/subprocess.hpp"
#include "tools/devsim/device.hpp"
#include "tools/devsim/simulation.hpp"

namespace devsim {
namespace {

// Byte frames shared by several tests; each test compares them whole against what the encoder, the
// device or the command produces.
const Bytes CPU_QUERY_TO_1{0xFF, 0x05, 0x01, 0x01, 0x00, 0x4B, 0xDB};
const Bytes CPU_QUERY_REPLY{0xFF, 0x0E, 0x00, 0x01, 0x00, 0x20, 0x01, 0x00,
                            0x01, 0x00, 0x12, 0x00, 0x00, 0x02, 0x95, 0x73};
const Bytes LEVEL1_QUERY{0xFF, 0x01, 0x01, 0x00, 0x00, 0xFE};

// The short form's second byte is the payload size plus 5: 0x05 for no payload, 0x0E for nine
// bytes, 0xFA for 245 bytes, while 246 bytes already switch to the long form.
TEST(DevsimFrame, EncodesShortAndLongFramesWithTheMcuCrc) {
  EXPECT_EQ(encode_frame(1, 0x0001, {}, 0), CPU_QUERY_TO_1);
  // The same query under CRC type 1 differs from CRC type 0 only in its last two bytes, so the CRC
  // type changes nothing but the checksum.
  EXPECT_EQ(encode_frame(1, 0x0001, {}, 1), (Bytes{0xFF, 0x05, 0x01, 0x01, 0x00, 0x14, 0x42}));
  const Bytes payload{0x20, 0x01, 0x00, 0x01, 0x00, 0x12, 0x00, 0x00, 0x02};
  EXPECT_EQ(encode_frame(0, 0x0001, payload, 0), CPU_QUERY_REPLY);
  // With a 246-byte payload the frame has 1 + 3 + 3 + 246 + 4 = 257 bytes and opens with 0xFF 0xFE
  // 0xFD 0x00.
  const Bytes long_frame = encode_frame(1, 0x0230, Bytes(246, 0xAB), 0);
  EXPECT_EQ(Bytes(long_frame.begin(), long_frame.begin() + 4), (Bytes{0xFF, 0xFE, 0xFD, 0x00}));
  EXPECT_EQ(long_frame.size(), 1u + 3 + 3 + 246 + 4);
  EXPECT_EQ(encode_frame(1, 0x0230, Bytes(245, 0xAB), 0)[1], 0xFA);
}

// The reader is fed one byte at a time and returns an event only when a whole query or frame has
// arrived, so the loop collects exactly three events from the whole stream.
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
  // The parsed frame keeps enough of its bytes to check the CRC afterwards: it matches under type
  // 0, which it was encoded with, and fails under type 1.
  EXPECT_TRUE(crc_matches(events[1].frame, 0));
  EXPECT_FALSE(crc_matches(events[1].frame, 1));
  // A 300-byte payload goes beyond what the short form holds, so the reader must take the
  // long-form path and still return the whole payload.
  EXPECT_TRUE(events[2].frame.long_form);
  EXPECT_EQ(events[2].frame.addr, 2);
  EXPECT_EQ(events[2].frame.payload, Bytes(300, 0x11));
  EXPECT_TRUE(crc_matches(events[2].frame, 0));
}

// The main MCU is picked by its address, 2 here, so main_mcu() returns the entry whose crc_type
// and cpu_type were set, not the first one in the list.
TEST(DevsimProfile, ReadsJsonWithHexTextsAndRejectsBadProfiles) {
  const auto profile = Profile::from_json(R"({"bus_version": 3, "echo": true, "main": 2,
      "mcus": [{"address": 2, "crc_type": 1, "cpu_type": "0x0600"}, {"address": 5}]})");
  EXPECT_EQ(profile.bus_version, 3);
  EXPECT_TRUE(profile.echo);
  EXPECT_EQ(profile.main_mcu().cpu_type, 0x0600);
  EXPECT_EQ(profile.main_mcu().crc_type, 1);
  EXPECT_EQ(profile.main_mcu().flags, 0);
  ASSERT_NE(profile.find(5), nullptr);
  // With no bus_version given, an MCU without flags gets 0x20, while under bus_version 3 above the
  // same missing key gave 0.
  EXPECT_EQ(Profile::from_json(R"({"mcus": [{}]})").main_mcu().flags, 0x20);
  // Texts are decimal or hexadecimal after "0x", never octal.
  EXPECT_EQ(Profile::from_json(R"({"main": "010", "mcus": [{"address": 10, "flags": "0X1f"}]})")
                .main_mcu()
                .flags,
            0x1F);
  // Each text breaks one rule: no JSON, a non-object, no MCUs, an unknown bus version, a main
  // address no MCU has, a word for a number, a number for a boolean, a hex prefix with no digits,
  // a doubled sign, a leading space, a fraction, and an address of 256, beyond one byte.
  for (const char* bad : {"", "[]", R"({"mcus": []})", R"({"bus_version": 5, "mcus": [{}]})",
                          R"({"main": 3, "mcus": [{"address": 1}]})",
                          R"({"mcus": [{"crc_type": "zero"}]})", R"({"echo": 1, "mcus": [{}]})",
                          R"({"mcus": [{"flags": "0x"}]})", R"({"mcus": [{"flags": "--5"}]})",
                          R"({"mcus": [{"flags": " 5"}]})", R"({"mcus": [{"flags": 1.5}]})",
                          R"({"mcus": [{"address": 256}]})"}) {
    // Streaming the text into the expectation names which profile was wrongly accepted.
    EXPECT_THROW(Profile::from_json(bad), std::invalid_argument) << bad;
  }
}

// The level-1 answers of both bus generations, seen through the library's driver.
TEST(DevsimDevice, AnswersTheLevel1QueryByBusVersion) {
  // Both cases run under this clock; each builds its own Device, so the loop starts from a fresh
  // device every time.
  revoziz::util::ScopedClock clock(std::make_shared<revoziz::util::ManualClock>(5.0));
  struct Case {
    int bus_version;
    Bytes answer;
  };
  // The bus-3 answer is built from the device's own CPU query payload: 0xFF, 0x0B, that payload,
  // then the type-0 CRC-16 of everything after the leading 0xFF.
  const Bytes bus3_payload = Device::cpu_query_payload(Profile::single(3).main_mcu(), 1);
  Bytes bus3{0xFF, 0x0B};
  bus3.insert(bus3.end(), bus3_payload.begin(), bus3_payload.end());
  const Bytes covered(bus3.begin() + 1, bus3.end());
  const Bytes crc = frame_crc16(0, covered);
  bus3.insert(bus3.end(), crc.begin(), crc.end());
  // Bus 4 answers with six fixed bytes, bus 3 with the assembled frame.
  for (const auto& c : {Case{4, {0xFF, 0xFB, 0x01, 0x00, 0xFE, 0xFF}}, Case{3, bus3}}) {
    Device device(Profile::single(c.bus_version));
    device.start();
    revoziz::comm::SerialDriver driver(device.path());
    driver.write(LEVEL1_QUERY);
    // Reading exactly the answer's length with a 0.3-second timeout makes an extra or missing byte
    // show up as a mismatch.
    EXPECT_EQ(driver.read(c.answer.size(), true, 0.3), c.answer) << c.bus_version;
    // Waiting for the device to record the request before indexing requests() keeps the check from
    // racing the device's thread.
    ASSERT_TRUE(device.wait_for_requests(1));
    EXPECT_TRUE(device.requests()[0].level1);
  }
}

// With echo on, the written query comes back byte for byte first, and only then the reply, so the
// two reads must come in this order.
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

// An MCU still starting after a reset answers nothing until the injectable clock has passed its
// start, and while the main MCU starts, the MCUs behind it are silent too.
TEST(DevsimDevice, StartingMcusAnswerOnlyOnceStarted) {
  // The clock starts at 0.3; advancing it by the same 0.8 given to set_starting ends the start in
  // every case.
  auto clock = std::make_shared<revoziz::util::ManualClock>(0.3);
  revoziz::util::ScopedClock scoped(clock);
  auto profile = Profile::single();
  profile.mcus.push_back(McuProfile{});
  profile.mcus.back().address = 2;
  const Bytes cpu_query_to_2 = encode_frame(2, 0x0001, {}, 0);
  struct Case {
    const char* name;
    int starting;
    Bytes request;
  };
  // The cases cover a starting main MCU asked itself, a starting main MCU while MCU 2 behind it is
  // asked, and MCU 2 starting on its own.
  for (const Case& c : {Case{"the main MCU, asked itself", 1, CPU_QUERY_TO_1},
                        Case{"the main MCU, an MCU behind it asked", 1, cpu_query_to_2},
                        Case{"the MCU asked", 2, cpu_query_to_2}}) {
    SCOPED_TRACE(c.name);
    Device device(profile);
    device.start();
    revoziz::comm::SerialDriver driver(device.path());
    device.set_starting(c.starting, 0.8);
    EXPECT_TRUE(device.starting(c.starting));
    driver.write(c.request);
    // Once the device has recorded the request, the empty one-byte read below shows silence and
    // not a request still in transit.
    ASSERT_TRUE(device.wait_for_requests(1));
    EXPECT_TRUE(driver.read(1, false, 0.1).empty());
    clock->advance(0.8);
    EXPECT_FALSE(device.starting(c.starting));
    driver.write(c.request);
    // After the start has passed, the same request gets at least four bytes back.
    EXPECT_EQ(driver.read(4, true, 0.3).size(), 4u);
  }
}

// An unplugged device's port stays gone while the device lives: the kernel must not hand its
// path to the next pseudo-terminal (another test's device), which a reconnect would then open.
TEST(DevsimDevice, UnpluggedPortIsNotReusedByTheNextLine) {
  revoziz::util::ScopedClock clock(std::make_shared<revoziz::util::ManualClock>(5.0));
  Device device(Profile::single());
  device.start();
  const std::string path = device.path();
  {
    revoziz::comm::SerialDriver driver(path);
  }
  device.unplug();
  Device next(Profile::single());
  // A second device, made while the first still lives, must get a different pseudo-terminal path.
  EXPECT_NE(next.path(), path);
  // Opening the unplugged path now fails with PortError instead of reaching the second device.
  EXPECT_THROW(revoziz::comm::SerialDriver{path}, revoziz::PortError);
}

// Each case starts a fresh TiRom on a ManualClock, so the pause between the two receive calls is
// exactly the time the case gives.
TEST(DevsimTiRom, HalfReceivedPacketIsDroppedAfterAPause) {
  auto clock = std::make_shared<revoziz::util::ManualClock>();
  revoziz::util::ScopedClock scoped(clock);
  struct Case {
    const char* name;
    Bytes first;
    double pause;
    Bytes rest;
    Bytes answer;
    int resets;
  };
  const Case cases[] = {
      // A PING that arrives in two pieces without a pause is one packet.
      {"split ping", {0x03, 0x20}, 0.0, {0x20}, {0x00, 0xCC}, 0},
      // Half a DOWNLOAD, then a pause: the RESET after it is a packet of its own.
      {"reset after a pause", {0x0B, 0x00, 0x21, 0x00}, TI_ROM_PACKET_GAP, {0x03, 0x25, 0x25},
       {0x00, 0xCC}, 1},
  };
  for (const auto& c : cases) {
    Bytes out;
    // The ROM sends its answers through this callback; the test gathers them in out.
    TiRom rom([&](ByteView bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); });
    int resets = 0;
    rom.on_reset([&] { ++resets; });
    // The opening 0x55 0x55 is answered 0x00 0xCC; out is cleared afterwards so the case's own
    // answer is compared alone.
    rom.receive(Bytes{0x55, 0x55});
    ASSERT_EQ(out, (Bytes{0x00, 0xCC})) << c.name;
    out.clear();
    rom.receive(c.first);
    clock->advance(c.pause);
    rom.receive(c.rest);
    EXPECT_EQ(out, c.answer) << c.name;
    EXPECT_EQ(resets, c.resets) << c.name;
  }
}

// Each exchange's answer reaches the edit on its own, also when one chunk of bytes holds
// several packets, and what the edit leaves is what goes out.
TEST(DevsimTiRom, AnswerEditSeesAndChangesEachExchangeAlone) {
  revoziz::util::ScopedClock scoped(std::make_shared<revoziz::util::ManualClock>());
  Bytes out;
  TiRom rom([&](ByteView bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); });
  std::vector<Bytes> seen;
  // The edit gets each answer by reference before it is sent: the second one is swapped for 0x00
  // 0x33 and the third is emptied.
  rom.on_answer([&](Bytes& answer) {
    seen.push_back(answer);
    if (seen.size() == 2) answer = {0x00, 0x33};  // the chip id's ACK and reply become a NACK
    if (seen.size() == 3) answer.clear();          // the status goes unanswered
  });
  rom.receive(Bytes{0x55, 0x55});
  // GET_CHIP_ID, the computer's ACK of its reply, GET_STATUS: one chunk.
  rom.receive(Bytes{0x03, 0x28, 0x28, 0x00, 0xCC, 0x03, 0x23, 0x23});
  // Each edit sees the answer as the ROM made it, before any change: the ACK, the chip id's ACK
  // and reply, and the status's ACK and reply.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], (Bytes{0x00, 0xCC}));
  EXPECT_EQ(seen[1], (Bytes{0x00, 0xCC, 0x06, 0x1D, 0x00, 0x00, 0xB9, 0x64}));
  EXPECT_EQ(seen[2], (Bytes{0x00, 0xCC, 0x03, 0x40, 0x40}));
  // Only the first ACK and the swapped-in 0x00 0x33 go out; the emptied third answer sends
  // nothing.
  EXPECT_EQ(out, (Bytes{0x00, 0xCC, 0x00, 0x33}));
}

TEST(DevsimCommand, ServesTheProfileOnAPrintedPtyUntilStopped) {
  // The command is given a profile file and prints the path of its pseudo-terminal as its first
  // line, which the driver then opens.
  revoziz::testing::BackgroundProcess devsim(
      {DEVSIM_COMMAND, std::string(REVOZIZ_SOURCE_DIR) + "/tools/devsim/profiles/hestbus4_gd32.json"});
  ASSERT_FALSE(devsim.first_line().empty());
  {
    // The clock and the driver live in this block, so the port is closed before the process is
    // stopped.
    revoziz::util::ScopedClock clock(std::make_shared<revoziz::util::ManualClock>(10.0));
    revoziz::comm::SerialDriver driver(devsim.first_line());
    driver.write(CPU_QUERY_TO_1);
    EXPECT_EQ(driver.read(CPU_QUERY_REPLY.size(), true, 0.3), CPU_QUERY_REPLY);
  }
  // stop() returns the process's exit status, which must be 0.
  EXPECT_EQ(devsim.stop(), 0);
}

// The firmware keys reach the MCU side, the device and the ROM.
TEST(DevsimSimulation, ProfileKeysReachTheMcusTheLineAndTheRom) {
  const auto profile = SimulationProfile::from_json(R"({
      "guards": {"op_mode": "0x9999AAAA"}, "ioboard_chain": 2, "ioboard_addresses_lost_at_reset": true,
      "accepted_rates": [115200],
      "echo_mode": "lag_one",
      "faults": [{"fault": "no_reply", "times": 2},
                 {"fault": "combine", "first": {"fault": "stray_bytes", "bytes": "00 11"},
                  "second": {"fault": "pre_result", "mode": 0, "extra_time100ms": 5}}],
      "ti_rom": {"zero_prefix": 2, "faults": [{"fault": "nack", "times": 3}],
                 "flash": [{"address": "0x00200000", "bytes": "0102"}], "ieee_address": "00124B00AABBCCDD"},
      "mcus": [{"address": 1, "num_interfaces": 1, "reboot_style": "silent", "boot_noise": 2, "boot_ms": 800,
                "interfaces": [{"num_cpus": 1, "min_cpu_addr": 2}],
                "version2": {"major_id": 716, "minor_id": 1, "product_family": "G"},
                "settings": {"0x01": "AA BB"}, "digests": {"0x0604": "00"},
                "plugin_header": {"flags": 1, "bytes": "01"}, "refused_blocks": [3],
                "block_status": {"4": 2}, "settings_defaults": {"0": "01"},
                "hw_config_id": 131, "plugin_support": {"0": "00 01"}, "refuses_forwarding": true},
               {"address": 2, "flags": "0x28"}]})");
  // A hex text of eight digits fills the whole 32-bit op_mode.
  EXPECT_EQ(profile.guards.op_mode, 0x9999AAAAu);
  EXPECT_TRUE(profile.ioboard_addresses_lost_at_reset);
  // A fault with times expands into that many entries: no_reply with times 2 plus the one combine
  // makes 3, and the ROM's nack with times 3 makes 3.
  EXPECT_EQ(profile.faults.size(), 3u);
  EXPECT_EQ(profile.ti_rom.faults.size(), 3u);
  // The Simulation passes the profile on to the MCU side, the device and its TI ROM, which the
  // lines below read back.
  Simulation simulation(profile);
  const auto main = simulation.mcus().data(1);
  EXPECT_EQ(main.reboot_style, RebootStyle::SILENT);
  EXPECT_EQ(main.boot_noise, 2);
  EXPECT_EQ(main.boot_ms, 800);
  ASSERT_EQ(main.interfaces.size(), 1u);
  EXPECT_EQ(main.interfaces[0].min_cpu_addr, 2);
  ASSERT_TRUE(main.version2.has_value());
  // The product family text "G" is held as a single character.
  EXPECT_EQ(main.version2->product_family, 'G');
  EXPECT_EQ(main.settings.at(1), (Bytes{0xAA, 0xBB}));
  EXPECT_EQ(main.refused_blocks, (std::set<int>{3}));
  EXPECT_EQ(main.block_status, (std::map<int, int>{{4, 2}}));
  EXPECT_EQ(main.settings_defaults.at(0), (Bytes{0x01}));
  EXPECT_EQ(main.hw_config_id, 131);
  EXPECT_EQ(main.plugin_support.at(0), (Bytes{0x00, 0x01}));
  EXPECT_TRUE(main.refuses_forwarding);
  // An MCU whose profile leaves hw_config_id out has no value at all, rather than a default
  // number.
  EXPECT_FALSE(simulation.mcus().data(2).hw_config_id.has_value());
  // An MCU whose flags say bootloader waits there in CONFIG, as the MCU side starts it.
  EXPECT_TRUE(simulation.mcus().data(2).in_bootloader);
  EXPECT_EQ(simulation.mcus().data(2).op_mode, 10);
  // The device and its ROM hold the same counts as the profile, so no fault was lost on the way.
  EXPECT_EQ(simulation.device().pending_faults(), 3u);
  EXPECT_EQ(simulation.device().ti_rom().pending_faults(), 3u);
  // The second byte of the flash entry at 0x00200000 is read back at index 1 of the ROM's flash.
  EXPECT_EQ(simulation.device().ti_rom().flash()[1], 0x02);
  // The 16 hex digits of the text fill all 64 bits of the address.
  EXPECT_EQ(profile.ti_rom.ieee_address, 0x00124B00AABBCCDDu);
}

// Each profile breaks one rule, and the error must quote the path of the field that broke it, with
// list indexes and nested keys.
TEST(DevsimSimulation, BadProfilesAreErrorsNamingTheField) {
  struct Case {
    const char* profile;
    const char* names;
  };
  const Case cases[] = {
      {R"({"mcus": [{}], "colour": 1})", "'colour'"},
      {R"({"mcus": [{"adress": 2}]})", "'mcus[0].adress'"},
      {R"({"mcus": [{"cpu_type": "0x10000"}]})", "'mcus[0].cpu_type'"},
      {R"({"mcus": [{}, {}]})", "two MCUs at address 1"},
      {R"({"mcus": [{"version2": {"major_id": -1}}]})", "'mcus[0].version2.major_id'"},
      {R"({"mcus": [{"flash": "0g"}]})", "'mcus[0].flash'"},
      {R"({"mcus": [{"flash": "012"}]})", "'mcus[0].flash'"},
      {R"({"mcus": [{"settings": {"x": "00"}}]})", "'mcus[0].settings.x'"},
      {R"({"mcus": [{"digests": {"0x0001": "00"}}]})", "'mcus[0].digests'"},
      {R"({"mcus": [{"reboot_style": "loud"}]})", "'mcus[0].reboot_style'"},
      {R"({"mcus": [{"hw_config_id": 256}]})", "'mcus[0].hw_config_id'"},
      {R"({"mcus": [{"interfaces": {}}]})", "'mcus[0].interfaces'"},
      {R"({"mcus": [{}], "guards": {"op_mode": "0x100000000"}})", "'guards.op_mode'"},
      {R"({"mcus": [{}], "faults": [{"fault": "fire"}]})", "'faults[0].fault'"},
      {R"({"mcus": [{}], "faults": [{"fault": "no_reply", "times": 0}]})", "'faults[0].times'"},
      {R"({"mcus": [{}], "faults": [{"fault": "raw", "count": 1}]})", "'faults[0].count'"},
      {R"({"mcus": [{}], "faults": [{"fault": "combine", "first": {"fault": "unplug"}}]})",
       "'faults[0]'"},
      {R"({"mcus": [{}], "echo_mode": "twice"})", "'echo_mode'"},
      {R"({"mcus": [{}], "ti_rom": {"flash": [{"address": 0, "bytes": "00"}]}})",
       "'ti_rom.flash[0]'"},
      {R"({"mcus": [{}], "ti_rom": {"faults": [{"fault": "late"}]}})", "'ti_rom.faults[0].fault'"},
      {R"({"mcus": [{}], "ti_rom": {"ieee_address": "00124B00AABBCC"}})", "'ti_rom.ieee_address'"},
  };
  // A profile that parses is a failure of its own; one that throws must name the expected field in
  // what().
  for (const auto& c : cases) {
    try {
      SimulationProfile::from_json(c.profile);
      ADD_FAILURE() << "accepted " << c.profile;
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.names), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace devsim
