// Round trips per second of a CPUQuery through driver, messenger and the simulated device over
// a pty, against a raw write-and-read ping-pong of the same bytes on the same pty; and the CPU
// time that an open, idle port costs. The last line is "ratio: X" (stack over raw).
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "revoziz/comm/nurvbus/messenger.hpp"
#include "revoziz/comm/posix_serial.hpp"
#include "revoziz/comm/serial_driver.hpp"
#include "tools/devsim/device.hpp"

namespace {

namespace nb = revoziz::gen::nurvbus3c;
using Clock = std::chrono::steady_clock;
constexpr double RUN_SECONDS = 1.0;

double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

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
  while (std::chrono::duration<double>(Clock::now() - start).count() < RUN_SECONDS) {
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
  while (std::chrono::duration<double>(Clock::now() - start).count() < RUN_SECONDS) {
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

}  // namespace

int main() {
  devsim::Device device(devsim::Profile::single());
  device.start();

  {
    revoziz::comm::SerialDriver idle(device.path(), no_listing());
    const double before = cpu_seconds();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::printf("idle open port: %.1f ms CPU over 2 s\n", (cpu_seconds() - before) * 1000.0);
  }

  const double raw = raw_rate(device);
  const double stack = stack_rate(device);
  std::printf("raw ping-pong: %.0f round trips/s\n", raw);
  std::printf("driver + messenger: %.0f round trips/s\n", stack);
  std::printf("ratio: %.3f\n", raw > 0 ? stack / raw : 0.0);
  return 0;
}
