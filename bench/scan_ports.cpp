// Wall time of a port scan of eight simulated devices against that of one. Probes run in
// parallel, so the eight should cost little more than the one. The last line is "ratio: X"
// (eight over one).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "revoziz/comm/scan.hpp"
#include "revoziz/gen/nurvbus3c/guard_values.hpp"
#include "tools/devsim/device.hpp"
#include "tools/devsim/mcu.hpp"

namespace {

namespace nb = revoziz::gen::nurvbus3c;
using Clock = std::chrono::steady_clock;
// Dummy guard values, shared by the simulated firmware and the program.
const devsim::Guards GUARDS{0x1111AAAA, 0x2222BBBB, 0x3333CCCC, 0x4444DDDD};
constexpr int PORTS = 8;
constexpr int ROUNDS = 5;

revoziz::comm::ScanOptions scan_options() {
  revoziz::comm::ScanOptions options;
  options.lister = std::make_shared<revoziz::comm::FixedPortLister>(
      std::vector<revoziz::comm::PortInfo>{});
  return options;
}

// The best of a few scans, in seconds: the least disturbed by the rest of the machine.
double best_scan(const std::vector<std::string>& ports, const revoziz::comm::ScanOptions& options,
                 std::size_t* ok) {
  double best = 1e9;
  for (int round = 0; round < ROUNDS; ++round) {
    const auto start = Clock::now();
    auto records = revoziz::comm::scan_selected_ports(ports, options);
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    *ok = static_cast<std::size_t>(std::count_if(records.begin(), records.end(), [](const auto& r) {
      return r.status == revoziz::comm::ConnStatus::OK;
    }));
  }
  return best;
}

}  // namespace

int main() {
  nb::GuardValues guards;
  guards.set(nb::GuardConstant::SET_NURVBUS_OP_MODE_PASSWORD, GUARDS.op_mode);
  guards.set(nb::GuardConstant::SET_NURVBUS_OP_MODE_SAFE_PASSWORD, GUARDS.op_mode_safe);
  guards.set(nb::GuardConstant::SET_DEBUG_MODE_PASSWORD, GUARDS.debug_mode);
  guards.set(nb::GuardConstant::ERASE_FLASH_LOG_FS_PASSWORD, GUARDS.erase_flash_log);
  nb::ScopedGuardValues scoped_guards(guards);

  std::vector<std::unique_ptr<devsim::Device>> devices;
  std::vector<std::unique_ptr<devsim::McuSide>> firmware;
  std::vector<std::string> ports;
  for (int i = 0; i < PORTS; ++i) {
    devices.push_back(std::make_unique<devsim::Device>(devsim::Profile::single()));
    firmware.push_back(std::make_unique<devsim::McuSide>(*devices.back(), GUARDS));
    firmware.back()->edit(1, [](devsim::McuData& d) {
      d.version2 = devsim::Version{650, 50, 4, 0, 'A'};
    });
    devices.back()->start();
    ports.push_back(devices.back()->path());
  }
  const auto options = scan_options();
  std::size_t ok_one = 0;
  std::size_t ok_all = 0;
  const double one = best_scan({ports.front()}, options, &ok_one);
  const double all = best_scan(ports, options, &ok_all);
  std::printf("scan of 1 port: %.3f s (%zu OK)\n", one, ok_one);
  std::printf("scan of %d ports: %.3f s (%zu OK)\n", PORTS, all, ok_all);
  std::printf("ratio: %.2f\n", all / one);
  return ok_one == 1 && ok_all == static_cast<std::size_t>(PORTS) ? 0 : 1;
}
