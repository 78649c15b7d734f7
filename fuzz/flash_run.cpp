// Fuzz target: one whole flashing run (profiling, schedule, writes, checks, attempts) of a
// small package to the simulated ZV-TX over a pseudo-terminal, whose every reply the input may
// change as fuzz/reply_edits.hpp describes. The first byte chooses the package (firmware for
// MCU 1; for MCUs 1 and 2; assets for MCU 1 and firmware for MCU 2), whether MCU 1 forwards to
// MCUs 2 and 3 and whether an I/O board hangs on the bus; the second the run's attempts, the
// expected loss of the device id and whether the same version may be written again. Whatever
// the device answers, the run ends with its phrase or fails with one of the library's errors
// (or profiling's one general error, "Product family unknown after profiling."); and while no reply's payload was replaced, a run that reports "Flashing complete" has left
// every image it wrote in the simulated flash.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/input_cursor.hpp"
#include "fuzz/quiet_logs.hpp"
#include "fuzz/reply_edits.hpp"
#include "fuzz/stepping_clock.hpp"
#include "revoziz/exceptions.hpp"
#include "revoziz/flashing/run/run.hpp"
#include "revoziz/gen/nurvbus3c/guard_values.hpp"
#include "revoziz/util/logging/logger.hpp"
#include "tests/revoziz/flashing/procedure/pty_communicator.hpp"
#include "tests/revoziz/temp_folder.hpp"
#include "tests/support/subprocess.hpp"
#include "tools/devsim/simulation.hpp"

namespace {

namespace fl = revoziz::flashing;
namespace gen = revoziz::gen::nurvbus3c;
namespace nb = revoziz::comm::nurvbus;
using revoziz::Bytes;

constexpr std::size_t FIRMWARE_START = 0x1000;  // past the bootloader
const char* const PACKAGES[] = {"firmware_1.kpk", "firmware_1_2.kpk", "assets_firmware_2.kpk"};

Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The packages, the device and the images a complete write leaves, made once by
// fuzz/flash_run_files.py.
struct Files {
  Files() {
    const auto made = revoziz::testing::run_process(
        {"/usr/bin/python3", REVOZIZ_SOURCE_DIR "/fuzz/flash_run_files.py", folder.path().string()});
    if (made.exit_status != 0) {
      std::fprintf(stderr, "flash_run_files.py failed\n");
      std::abort();
    }
    device = devsim::SimulationProfile::from_file((folder.path() / "flash_run.json").string());
    firmware[1] = read_file(folder.path() / "image_1.bin");
    firmware[2] = read_file(folder.path() / "image_2.bin");
    assets = read_file(folder.path() / "assets.bin");
  }
  revoziz::testing::TempFolder folder;
  devsim::SimulationProfile device;
  Bytes firmware[3];
  Bytes assets;
};

const Files& files() {
  static const Files made;
  return made;
}

revoziz::fuzz::InputCursor& input() {
  static revoziz::fuzz::InputCursor cursor;
  return cursor;
}

// The device of the input being run, and whether it leaves the request it got last unanswered
// (nobody at the address, or the input drops the reply): the clock then takes the silence at
// once, so that a long run of silent MCUs costs little real time.
std::atomic<devsim::Device*> current_device{nullptr};
std::atomic<bool> left_unanswered{false};

bool silence_expected() {
  const devsim::Device* device = current_device.load();
  return device && device->drained() && left_unanswered.load();
}

// Changes one reply as the input says, noting in `forged` whether the change put in bytes that
// the device did not give (a payload cut short is no forgery): a device that makes up its
// answers can make any check pass.
void edit_reply(devsim::Exchange& x, bool& forged) {
  const Bytes before = x.reply ? x.reply->payload : Bytes{};
  revoziz::fuzz::edit_reply(input(), x);
  if (!x.reply) {
    left_unanswered = true;
    return;
  }
  const Bytes& after = x.reply->payload;
  if (after.size() > before.size() || !std::equal(after.begin(), after.end(), before.begin())) forged = true;
}

// Whether a payload type's image lies in the simulator as the package holds it.
bool holds(const devsim::McuData& data, const std::string& payload, int mcu) {
  const auto& want = payload == "firmware" && (mcu == 1 || mcu == 2) ? files().firmware[mcu]
                     : payload == "assets" && mcu == 1              ? files().assets
                                                                    : Bytes{};
  if (want.empty()) return false;
  const Bytes& have = payload == "firmware" ? data.flash : data.ext_flash ? data.ext_flash->content : Bytes{};
  const std::size_t at = payload == "firmware" ? FIRMWARE_START : 0;
  return have.size() >= at + want.size() && std::equal(want.begin(), want.end(), have.begin() + at);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // FLASH_RUN_TRACE set: the library's log and the run's phrases go to standard error.
  static const bool trace = [] {
    if (!std::getenv("FLASH_RUN_TRACE")) {
      revoziz::fuzz::quiet_logs();
      return false;
    }
    auto& logger = revoziz::util::logging::get_logger("revoziz");
    logger.set_level(revoziz::util::logging::DEBUG);
    logger.add_handler(std::make_shared<revoziz::util::logging::StderrHandler>());
    return true;
  }();
  // Silence costs little real time; every wait moves time on by about one exchange.
  static revoziz::util::ScopedClock clock(
      std::make_shared<revoziz::fuzz::SteppingClock>(0.01, 0.02, silence_expected));
  static gen::ScopedGuardValues guards([] {
    gen::GuardValues values;
    const auto& g = files().device.guards;
    values.set(gen::GuardConstant::SET_NURVBUS_OP_MODE_PASSWORD, g.op_mode);
    values.set(gen::GuardConstant::SET_NURVBUS_OP_MODE_SAFE_PASSWORD, g.op_mode_safe);
    values.set(gen::GuardConstant::SET_DEBUG_MODE_PASSWORD, g.debug_mode);
    values.set(gen::GuardConstant::ERASE_FLASH_LOG_FS_PASSWORD, g.erase_flash_log);
    return values;
  }());
  if (size < 2 || size > 4096) return 0;
  const std::uint8_t device_choice = data[0];
  const std::uint8_t run_choice = data[1];
  input().reset(data + 2, size - 2);

  devsim::SimulationProfile profile = files().device;
  if (device_choice & 4) {
    // MCU 1 alone, with no interface to forward to.
    std::erase_if(profile.bus.mcus, [](const devsim::McuProfile& m) { return m.address != 1; });
    profile.bus.mcus.front().num_interfaces = 0;
    std::erase_if(profile.mcus, [](const auto& m) { return m.first != 1; });
    profile.mcus[1].interfaces.clear();
  }
  if (device_choice & 8) profile.ioboard_chain = 1;
  bool forged = false;
  devsim::Simulation sim(profile);
  const devsim::Fault edit{[&forged](devsim::Exchange& x) { edit_reply(x, forged); }, {}};
  sim.device().inject(edit);
  sim.device().on_request([&sim, edit](const devsim::Frame& f) {
    auto& device = sim.device();
    left_unanswered = !f.level1 && (!device.profile().find(f.addr) || device.silent(f.addr));
    device.inject(edit);
  });
  current_device = &sim.device();
  sim.start();

  const std::filesystem::path package = files().folder.path() / PACKAGES[device_choice % 3];
  nb::Communicator communicator = revoziz::testing::pty_communicator(sim.path());
  fl::schedule::ScheduleOptions laying;
  laying.reset_settings = false;
  laying.restore_settings = false;
  fl::event::Overrides granted;
  if (run_choice & 8) granted = {fl::bid::Override::REDUNDANT_NONSNAPSHOT};
  const fl::run::Scheduler scheduler = fl::run::scheduler_fn(
      communicator, [package](auto&, const auto&) { return std::optional(package); }, {}, granted, laying);
  fl::run::FlashOptions options;
  options.max_attempts = 1 + run_choice % 3;
  options.expect_id_loss = (run_choice & 4) != 0;
  // As the window profiles: what profiling finds is kept in the communicator.
  options.profiler = [](nb::Communicator& c, const nb::ConnectOptions& session) {
    fl::profile::ProfileOptions profiling;
    profiling.session = session;
    profiling.mutate_communicator = true;
    return fl::profile::profile_communicator(c, profiling);
  };
  std::vector<std::string> statuses;
  bool complete = false;
  try {
    complete = fl::run::flash(
        communicator, scheduler, [&](const fl::run::Status& s) { statuses.push_back(s.message); },
        [](const fl::schedule::EventSchedule&) { return true; }, options);
  } catch (const revoziz::Error&) {
  } catch (const std::runtime_error& e) {
    // Profiling's one general error, outside the library's hierarchy by design.
    if (std::string_view(e.what()) != "Product family unknown after profiling.") throw;
  }
  sim.stop();
  current_device = nullptr;
  if (trace) {
    for (const auto& status : statuses) std::fprintf(stderr, "phrase: %s\n", status.c_str());
  }

  const bool said_complete = !statuses.empty() && statuses.back() == "Flashing complete";
  if (complete != said_complete) {
    std::fprintf(stderr, "the run returned %d after \"%s\"\n", complete,
                 statuses.empty() ? "" : statuses.back().c_str());
    std::abort();
  }
  if (!complete || forged) return 0;
  // "Writing firmware to MCU 2": every image announced must now lie in the simulator.
  for (const auto& status : statuses) {
    char payload[16] = {};
    int mcu = 0;
    if (std::sscanf(status.c_str(), "Writing %15s to MCU %d", payload, &mcu) != 2) continue;
    if (!holds(sim.mcus().data(mcu), payload, mcu)) {
      std::fprintf(stderr, "\"Flashing complete\" without the %s of MCU %d in the flash\n", payload, mcu);
      std::abort();
    }
  }
  return 0;
}
