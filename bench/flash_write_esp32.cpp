/*
 * Measures an ESP32-C3 over-the-air update relayed through a main MCU on the paced simulator at
 * 230400. run_esp32 builds a two-MCU device whose main MCU has one interface leading to the ESP32.
 * It targets the session at the ESP32 and logs each OTA write packet as the device takes it.
 * flash_write_esp32 repeats this over one fixed image and prints the medians beside the framing
 * limit of the 1024-byte packets.
 */
#include "bench/flash_write_esp32.hpp"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <random>
#include <vector>

#include "bench/measure.hpp"
#include "revoziz/comm/nurvbus/communicator.hpp"
#include "revoziz/exceptions.hpp"
#include "revoziz/flashing/procedure/esp32.hpp"
#include "tests/revoziz/flashing/procedure/pty_communicator.hpp"
#include "tools/devsim/frame.hpp"
#include "tools/devsim/mcu.hpp"

namespace bench {

namespace {

namespace fp = revoziz::flashing::procedure;
using revoziz::Bytes;
using Clock = std::chrono::steady_clock;

constexpr int MAIN = 1;
constexpr int ESP32 = 3;
constexpr int RATE = 230400;
constexpr std::uint16_t OTA_WRITE = 0x0822;
constexpr std::size_t PACKET = 1024;
const devsim::Guards GUARDS{0x1111AAAA, 0x2222BBBB, 0x3333CCCC, 0x4444DDDD};

struct Esp32Result {
  double body = 0, whole = 0;
};

// The BODY is timed at the device: from the arrival of the first packet to that of the last,
// so that the figure holds the packets' frames, their replies and every turn-around between.
Esp32Result run_esp32(const Bytes& image) {
  devsim::Profile profile;
  profile.main = MAIN;
  devsim::McuProfile main;
  main.address = MAIN;
  main.flags = 0x20;
  main.num_interfaces = 1;
  devsim::McuProfile esp;
  esp.address = ESP32;
  esp.flags = 0x20;
  esp.cpu_type = 0x1600;
  profile.mcus = {main, esp};
  devsim::Device device(profile);
  devsim::McuSide side(device, GUARDS);
  side.edit(MAIN, [](devsim::McuData& d) { d.interfaces = {devsim::InterfaceInfo{1, ESP32, 0, 2048, 2048}}; });
  side.edit(ESP32, [](devsim::McuData& d) { d.reboot_style = devsim::RebootStyle::SILENT; });
  std::mutex mutex;
  std::vector<std::pair<Clock::time_point, std::size_t>> packets;
  device.on_request([&](const devsim::Frame& f) {
    // Packets with fewer than 4 payload bytes are ignored. The rest count their payload past its
    // first 4 bytes, the same 4 that the limit's frame below adds before its data.
    if (f.code != OTA_WRITE || f.payload.size() < 4) return;
    // The device's callback and the reading after device.stop share `packets` under this lock.
    std::lock_guard guard(mutex);
    packets.emplace_back(Clock::now(), f.payload.size() - 4);
  });
  device.set_paced(true);
  device.start();

  auto comm = revoziz::testing::pty_communicator(device.path());
  auto areas = revoziz::flashing::noop_areas();
  Clock::time_point start, end;
  comm.communicate([&](revoziz::comm::nurvbus::Session& s) {
    s.set_target_mcu(ESP32);
    start = Clock::now();
    try {
      fp::esp32(*areas, s, image, {});
    } catch (const revoziz::DeviceReboot&) {
      // The procedure's normal end.
    }
    end = Clock::now();
  });
  device.stop();
  const double line = RATE / 10.0;
  Esp32Result r;
  std::lock_guard guard(mutex);
  // With fewer than two packets there is no interval, and the BODY stays 0.
  if (packets.size() > 1) {
    std::size_t bytes = 0;
    // The first packet's bytes are left out because timing starts at its arrival. Three 1024 B
    // packets at 0, 50 and 100 ms give 2048 B / 0.1 s = 20480 B/s, which is 0.889 of the 23040 B/s
    // line.
    for (std::size_t i = 1; i < packets.size(); ++i) bytes += packets[i].second;
    r.body = static_cast<double>(bytes) /
             std::chrono::duration<double>(packets.back().first - packets.front().first).count() / line;
  }
  r.whole = static_cast<double>(image.size()) / std::chrono::duration<double>(end - start).count() / line;
  return r;
}

}  // namespace

void flash_write_esp32(bool quick, int runs) {
  Bytes image(quick ? 16 * 1024 : 1024 * 1024);
  // A fixed seed gives the same image in every run.
  std::mt19937 random(7);
  for (auto& byte : image) byte = static_cast<std::uint8_t>(random());
  image[0] = 0xE9;
  std::vector<double> bodies, wholes;
  for (int i = 0; i < runs; ++i) {
    const auto r = run_esp32(image);
    bodies.push_back(r.body);
    wholes.push_back(r.whole);
  }
  // A packet's command frame beyond its data, and its reply.
  const std::size_t overhead = devsim::encode_frame(ESP32, OTA_WRITE, Bytes(4 + PACKET, 0), 0).size() - PACKET +
                               devsim::encode_frame(ESP32, OTA_WRITE, Bytes{}, 0).size();
  // If the frames add 20 bytes, for example, the limit is 1024 / 1044 = 0.981.
  const double limit = static_cast<double>(PACKET) / static_cast<double>(PACKET + overhead);
  std::printf("ESP32-C3 at %d: %zu B image; BODY %.3f of the line rate (framing limit %.3f, %.2f of it), "
              "whole procedure %.3f (its erase included)\n",
              RATE, image.size(), median(bodies), limit, median(bodies) / limit, median(wholes));
}

}  // namespace bench
