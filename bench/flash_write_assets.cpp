/*
 * Times an asset collection written by the blob procedure into the external flash of a paced
 * simulated GD32F425 at 230400, and sets that time beside what the procedure's frames allow.
 * asset_image builds the payload. run drives one write while the device logs each erase and write
 * request. procedure_limit adds up every frame byte the procedure puts on the line.
 * flash_write_assets repeats run and prints the medians beside that limit.
 */
#include "bench/flash_write_assets.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench/flash_write_rows.hpp"
#include "revoziz/flashing/procedure/blob.hpp"
#include "revoziz/gen/nurvbus3c/constants.hpp"
#include "tests/revoziz/flashing/procedure/pty_communicator.hpp"
#include "tools/devsim/frame.hpp"

namespace bench {

namespace {

namespace fp = revoziz::flashing::procedure;
using revoziz::Bytes;
using Clock = std::chrono::steady_clock;

constexpr int RATE = 230400;
constexpr std::uint16_t SECTOR_ERASE = 0x6605, WRITE = 0x6606, CALC_CRC32 = 0x662E;

// An asset collection of `size` bytes with no blank page: every page is written.
Bytes asset_image(std::size_t size) {
  Bytes image(size);
  // A fixed-seed linear congruential generator gives the same bytes in every run. OR-ing in 1
  // keeps each byte odd, so no byte is zero.
  std::uint32_t x = 0x12345678;
  for (auto& b : image) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>((x >> 24) | 1);
  }
  const Bytes head{'D', 'i', 's', 'p', 'D', 'e', 'f', 1, 0x23, 0x01, 4, 5, 0};
  std::copy(head.begin(), head.end(), image.begin());
  return image;
}

std::size_t reply_bytes(std::uint16_t code, std::size_t fields = 0) {
  return devsim::encode_frame(1, code, Bytes(fields, 0), 0).size();
}

// Payload bytes over every byte the procedure's frames put on the line.
double procedure_limit(std::size_t size) {
  // Erases round up: an image one block and one byte long costs two sector erases, each a 4-byte
  // command with its reply.
  const std::size_t sectors = (size + fp::BLOB_ERASE_BLOCK - 1) / fp::BLOB_ERASE_BLOCK;
  std::size_t wire = sectors * exchange_bytes(SECTOR_ERASE, 4);
  // Each write carries 4 bytes of fields plus up to BLOB_PACKET bytes of data. The last packet
  // takes only the remainder.
  for (std::size_t at = 0; at < size; at += fp::BLOB_PACKET) {
    wire += exchange_bytes(WRITE, 4 + std::min(fp::BLOB_PACKET, size - at));
  }
  // The procedure ends with one CRC32 check (8 command bytes, a 4-byte reply) and a write of the
  // marker.
  wire += exchange_bytes(CALC_CRC32, 8, 4) + exchange_bytes(WRITE, 4 + fp::BLOB_MARKER.size());
  return static_cast<double>(size) / static_cast<double>(wire);
}

struct Result {
  double fraction = 0;
  double turnaround_ms = 0;  // mean time between two requests beyond their bytes' time
  std::uint64_t sent = 0, received = 0;
};

Result run(const devsim::Guards& guards, const Bytes& image) {
  devsim::Profile profile;
  profile.bus_version = 4;
  profile.main = 1;
  devsim::McuProfile mcu;
  mcu.flags = 0x20;
  mcu.cpu_type = revoziz::gen::nurvbus3c::CPU_QUERY_CPUID_GD32_F425;
  profile.mcus = {mcu};
  devsim::Device device(profile);
  devsim::McuSide side(device, guards);
  side.set_accepted_rates({115200, RATE});
  side.edit(1, [](devsim::McuData& d) { d.ext_flash.emplace(); });
  device.set_paced(true);
  // When each erase and page write was taken (its last byte in), and its bytes.
  std::vector<std::pair<Clock::time_point, std::size_t>> writes;
  // Records the moment each erase or write frame is fully received, with its raw size. Only these
  // frames feed the turnaround.
  device.on_request([&](const devsim::Frame& f) {
    if (f.code == SECTOR_ERASE || f.code == WRITE) writes.emplace_back(Clock::now(), f.raw.size());
  });
  device.start();
  auto comm = revoziz::testing::pty_communicator(device.path());
  auto areas = revoziz::flashing::noop_areas();
  Clock::time_point start, end;
  std::uint64_t sent = 0, received = 0;
  // The byte counters are read before and after the procedure, so the session's own connect
  // traffic stays out of the figures.
  comm.communicate([&](revoziz::comm::nurvbus::Session& s) {
    sent = device.bytes_sent();
    received = device.bytes_received();
    start = Clock::now();
    fp::blob(*areas, s, image, {});
    end = Clock::now();
    sent = device.bytes_sent() - sent;
    received = device.bytes_received() - received;
  });
  device.stop();
  Result r;
  // For example, 1 MiB in 60 s is 17476 B/s, which is 0.759 of the 23040 B/s line.
  r.fraction = static_cast<double>(image.size()) / std::chrono::duration<double>(end - start).count() / (RATE / 10.0);
  double beyond = 0;
  for (std::size_t i = 1; i < writes.size(); ++i) {
    const double gap = std::chrono::duration<double>(writes[i].first - writes[i - 1].first).count();
    // Each gap between successive requests, minus the line time of the later request and a write
    // reply. A 1000-byte frame and a 10-byte reply need 1010 x 10 / 230400 = 43.8 ms, so a 45 ms
    // gap adds 1.2 ms. Erase frames are charged a write reply's size too.
    beyond += gap - static_cast<double>(writes[i].second + reply_bytes(WRITE)) * 10.0 / RATE;
  }
  // With fewer than two logged requests there is no gap, and the turnaround stays 0.
  if (writes.size() > 1) r.turnaround_ms = beyond / static_cast<double>(writes.size() - 1) * 1e3;
  r.sent = sent;
  r.received = received;
  return r;
}

}  // namespace

void flash_write_assets(const devsim::Guards& guards, bool quick, int runs) {
  const Bytes image = asset_image(quick ? 32 * 1024 : 1024 * 1024);
  std::vector<double> fractions, turnarounds;
  Result last;
  for (int i = 0; i < runs; ++i) {
    last = run(guards, image);
    fractions.push_back(last.fraction);
    turnarounds.push_back(last.turnaround_ms);
  }
  const double limit = procedure_limit(image.size());
  const double fraction = median(fractions);
  // The byte counts printed come from the last run only.
  std::printf("assets at %d: %zu B image; whole procedure %.3f of the line rate (framing limit %.3f, erases "
              "included), %.3f of the limit; turnaround %.2f ms an exchange beyond its bytes' time; device "
              "received %llu B, sent %llu B\n",
              RATE, image.size(), fraction, limit, fraction / limit, median(turnarounds),
              static_cast<unsigned long long>(last.received), static_cast<unsigned long long>(last.sent));
}

}  // namespace bench
