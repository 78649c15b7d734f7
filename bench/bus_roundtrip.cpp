// Round trips per second of a CPUQuery through driver, messenger and the simulated device over
// a pty, against a raw write-and-read ping-pong of the same bytes on the same pty, in short
// interleaved blocks; and the CPU time that the reader thread of an open, idle port costs once
// it has settled. The last line is "ratio: X" (stack over raw, the median of the blocks).
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iterator>
#include <thread>
#include <vector>

#include "bench/measure.hpp"
#include "revoziz/comm/nurvbus/messenger.hpp"
#include "revoziz/comm/posix_serial.hpp"
#include "revoziz/comm/serial_driver.hpp"
#include "tools/devsim/device.hpp"

namespace {

namespace nb = revoziz::gen::nurvbus3c;
using Clock = std::chrono::steady_clock;
constexpr int BLOCKS = 41;
constexpr double BLOCK_SECONDS = 0.05;
constexpr double SETTLE_SECONDS = 0.5;
constexpr double IDLE_SECONDS = 2.0;

revoziz::comm::SerialDriver::Options no_listing() {
  revoziz::comm::SerialDriver::Options options;
  options.lister = std::make_shared<revoziz::comm::FixedPortLister>(
      std::vector<revoziz::comm::PortInfo>{});
  return options;
}

double stack_rate(devsim::Device& device) {
  revoziz::comm::SerialDriver driver(device.path(), no_listing());
  revoziz::comm::nurvbus::VolatileCommState v;
  revoziz::comm::nurvbus::PersistentCommState p;
  v.dst_addr = 1;
  p.main_addr = 1;
  p.mcu[1];
  revoziz::comm::nurvbus::Messenger messenger(driver, {v, p});
  long count = 0;
  const auto start = Clock::now();
  while (std::chrono::duration<double>(Clock::now() - start).count() < BLOCK_SECONDS) {
    messenger.send(nb::CPUQueryCommand());
    ++count;
  }
  return count / std::chrono::duration<double>(Clock::now() - start).count();
}

double raw_rate(devsim::Device& device) {
  revoziz::comm::PosixSerial port;
  port.open(device.path(), 115200);
  const revoziz::Bytes query{0xFF, 0x05, 0x01, 0x01, 0x00, 0x4B, 0xDB};
  std::uint8_t buffer[64];
  long count = 0;
  const auto start = Clock::now();
  while (std::chrono::duration<double>(Clock::now() - start).count() < BLOCK_SECONDS) {
    if (::write(port.fd(), query.data(), query.size()) != static_cast<ssize_t>(query.size())) return 0;
    std::size_t got = 0;
    while (got < 16) {
      pollfd pfd{port.fd(), POLLIN, 0};
      if (::poll(&pfd, 1, 1000) <= 0) return 0;
      const ssize_t n = ::read(port.fd(), buffer + got, sizeof buffer - got);
      if (n > 0) got += static_cast<std::size_t>(n);
    }
    ++count;
  }
  return count / std::chrono::duration<double>(Clock::now() - start).count();
}

// The CPU time of the reader thread of an idle open port over IDLE_SECONDS, after it settled.
double idle_reader_cpu(devsim::Device& device) {
  const auto before_open = bench::thread_ids();
  revoziz::comm::SerialDriver idle(device.path(), no_listing());
  std::set<pid_t> reader;
  const auto after_open = bench::thread_ids();
  std::set_difference(after_open.begin(), after_open.end(), before_open.begin(), before_open.end(),
                      std::inserter(reader, reader.end()));
  if (reader.empty()) return -1;
  std::this_thread::sleep_for(std::chrono::duration<double>(SETTLE_SECONDS));
  const double before = bench::threads_cpu_seconds(reader);
  std::this_thread::sleep_for(std::chrono::duration<double>(IDLE_SECONDS));
  return bench::threads_cpu_seconds(reader) - before;
}

}  // namespace

int main() {
  devsim::Device device(devsim::Profile::single());
  device.start();

  const double idle = idle_reader_cpu(device);
  if (idle < 0) {
    std::printf("idle open port: reader thread not found\n");
  } else {
    std::printf("idle open port: %.3f ms CPU of its reader thread over %.0f s\n", idle * 1000.0,
                IDLE_SECONDS);
  }

  // Blocks alternate which side goes first, so that neither always runs on a warmer machine.
  std::vector<double> raws, stacks, ratios;
  for (int block = 0; block < BLOCKS; ++block) {
    double raw = 0, stack = 0;
    if (block % 2 == 0) {
      raw = raw_rate(device);
      stack = stack_rate(device);
    } else {
      stack = stack_rate(device);
      raw = raw_rate(device);
    }
    raws.push_back(raw);
    stacks.push_back(stack);
    ratios.push_back(raw > 0 ? stack / raw : 0.0);
  }
  std::printf("raw ping-pong: %.0f round trips/s (median of %d blocks of %.2f s)\n",
              bench::median(raws), BLOCKS, BLOCK_SECONDS);
  std::printf("driver + messenger: %.0f round trips/s\n", bench::median(stacks));
  std::printf("ratio: %.3f\n", bench::median(ratios));
  return 0;
}
