// Profiling a simulated device over a real pseudo-terminal: MCUs behind the main one with a
// plug-in, a silent and an unselectable MCU, a main MCU in its bootloader, production data of
// each kind, and a focal MCU.
#include "revoziz/flashing/profile/profiler.hpp"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>

#include <gtest/gtest.h>

#include "revoziz/comm/simulated_device.hpp"
#include "revoziz/flashing/plan/items.hpp"
#include "revoziz/flashing/silence_aware_clock.hpp"
#include "revoziz/comm/test_support.hpp"
#include "revoziz/flashing/silence_aware_clock.hpp"
#include "revoziz/gen/nurvbus3c/catalogue.hpp"
#include "revoziz/util/clock.hpp"
#include "tools/devsim/device.hpp"
#include "tools/devsim/mcu.hpp"

namespace revoziz::flashing::profile {
namespace {

using comm::nurvbus::Communicator;
using comm::nurvbus::PersistentCommState;
using revoziz::testing::GUARDS;
using revoziz::testing::LogCapture;
using revoziz::testing::mcu;
using util::logging::ERROR;
using util::logging::INFO;
using util::logging::WARNING;

using revoziz::testing::SilenceAwareClock;

Bytes hex(std::string_view text) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

Bytes digest(std::uint8_t b) { return Bytes(20, b); }

// A layout-2 record of 108 bytes whose device id is `id`.
Bytes production_data2(std::uint32_t id) {
  Bytes out(108, 0);
  out[0] = 2;
  for (int i = 0; i < 4; ++i) out[36 + i] = static_cast<std::uint8_t>(id >> (8 * i));
  return out;
}

// A layout-9 record: its key fills bytes 16 to 47, where layout 2 keeps the device id.
Bytes production_data9() {
  Bytes out(116, 0);
  out[0] = 9;
  for (int i = 16; i < 48; ++i) out[static_cast<std::size_t>(i)] = 0xA5;
  return out;
}

const std::string PLUGIN_HEADER =
    "995AA566000000000000010001000200001000000000040800000000000000000000000070"
    "6C7567" + std::string(56, '0') + "0300010001" "00";

// A device on its own pseudo-terminal, with its MCU side.
struct Bench {
  explicit Bench(devsim::Profile profile) : device(std::move(profile)), sim(device, GUARDS) {}
  ~Bench() { device.stop(); }

  Communicator communicator() {
    PersistentCommState state;
    state.port = device.path();
    return Communicator(std::move(state), comm::nurvbus::dsession_fn(
                                              comm::nurvbus::DEFAULT_BAUDRATE, {},
                                              [](const std::string& port, int baudrate) {
                                                comm::SerialDriver::Options options = revoziz::testing::no_listing();
                                                options.baudrate = baudrate;
                                                return std::make_unique<comm::SerialDriver>(port, options);
                                              }));
  }
  // Whether the device will leave the last request unanswered (once it has read every byte
  // sent, the last one it logged is the one the computer waits for).
  bool silent() const {
    if (!device.drained()) return false;
    const auto requests = device.requests();
    if (requests.empty()) return false;
    const auto& last = requests.back();
    if (last.level1) return false;
    if (dropped) return true;
    if (!device.profile().find(last.addr) || withheld.contains(last.code)) return true;
    return last.code == 0x0101 && !last.payload.empty() && last.payload[0] == 2 &&
           sim.data(last.addr).refuses_forwarding;
  }

  // Codes answered with silence (see withhold).
  void withhold(std::set<std::uint16_t> codes) {
    for (const auto code : codes) {
      device.on(code, [](devsim::Device&, const devsim::McuProfile&, const devsim::Frame&) { return std::nullopt; });
    }
    withheld = std::move(codes);
  }

  // Every exchange from now on passes `edit` (on the device's thread) once its reply is
  // encoded; clearing the bytes leaves the request unanswered.
  void edit_exchanges(std::function<void(devsim::Exchange&)> edit) {
    const devsim::Fault fault{{}, [this, edit = std::move(edit)](devsim::Exchange& x) {
                                edit(x);
                                if (x.wire.empty()) dropped = true;
                              }};
    device.inject(fault);
    device.on_request([this, fault](const devsim::Frame&) {
      dropped = false;
      device.inject(fault);
    });
  }

  devsim::Device device;
  devsim::McuSide sim;
  std::set<std::uint16_t> withheld;
  std::atomic<bool> dropped{false};  // the last request's reply was dropped (edit_exchanges)
};

devsim::Version version(int major, int minor, int v, char family) {
  return devsim::Version{major, minor, v, 0, family};
}

class Profiling : public ::testing::Test {
 protected:
  // Makes the device the clock watches; one per test.
  Bench& bench(devsim::Profile profile) {
    bench_ = std::make_unique<Bench>(std::move(profile));
    bench_->device.start();
    return *bench_;
  }

  // A ZV_TX main MCU 1 with MCUs 2 and 3 behind its interface 0; MCU 3 is in the profile only
  // when `with_three`.
  Bench& three_mcus(bool with_three) {
    devsim::Profile p;
    p.main = 1;
    p.mcus = {mcu(1, 0x20, 0x1200, 1), mcu(2)};
    if (with_three) p.mcus.push_back(mcu(3));
    Bench& b = bench(std::move(p));
    b.sim.edit(1, [](devsim::McuData& d) {
      d.interfaces = {{2, 2, 0, 512, 512}};
      d.version2 = version(650, 50, 4, 'A');
      d.production_data = {{0, production_data2(4321)}};
      d.blob_info = hex("010100020300");  // type 1, DDB0001-02v03
      d.plugin_mcus = std::vector<int>{2, 3};
      d.digests = {{0x0604, digest(0x11)}, {0x0314, digest(0xab)}, {0x2000, digest(0x22)}, {0x2013, digest(0x33)}};
    });
    b.sim.edit(2, [](devsim::McuData& d) {
      d.version2 = version(651, 1, 2, 'A');
      d.plugin_support = {{0, hex("000101" "00000408" "00200000" "0100" "0100")}};
      d.plugin_header = std::pair<int, Bytes>(1, hex(PLUGIN_HEADER));
      d.digests = {{0x2013, digest(0x44)}, {0x0314, digest(0x55)}};
    });
    if (with_three) {
      b.sim.edit(3, [](devsim::McuData& d) {
        d.version2 = version(652, 1, 1, 'A');
        d.plugin_support = {{0, hex("000101" "00000408" "00200000" "0100" "0100")}};
        d.plugin_header = std::pair<int, Bytes>(0, Bytes(74, 0));
      });
    }
    return b;
  }

  std::unique_ptr<Bench> bench_;
  gen::nurvbus3c::ScopedGuardValues guards_{revoziz::testing::guard_values()};
  util::ScopedClock clock_{std::make_shared<SilenceAwareClock>([this] { return bench_ && bench_->silent(); })};
  LogCapture log_{"revoziz.flashing.profile"};
};

TEST_F(Profiling, ThreeMcuDeviceWithForwardedPluginAndSilentMcu) {
  Bench& b = three_mcus(false);
  auto comm = b.communicator();
  const auto profile = profile_communicator(comm);
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->describe(), (std::vector<std::string>{
                                     "=== ZV-TX 4321 ===",
                                     "MCU 1 (main) running FIRMWARE SW0650-50v04.",
                                     "MCU 1 (main) running ASSETS DDB0001-02v03.",
                                     "MCU 2 running FIRMWARE SW0651-01v02.",
                                     "MCU 2 running HABI_PLUGIN PX0003-0001v01.",
                                 }));
  EXPECT_EQ(profile->mcus(), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(profile->answered, (std::set<int>{1, 2}));
  EXPECT_TRUE(log_.has(ERROR, "MCU 3 profile incomplete: Not responding."));
  const auto support = profile->plugin_support_of(2);
  ASSERT_TRUE(support);
  EXPECT_EQ(support->area_start(), 0x08040000);
  EXPECT_FALSE(profile->plugin_support_of(1));

  using C = InterpretiveCompatType;
  std::vector<C> main_kinds, other_kinds;
  for (const auto& [kind, _] : profile->compatibility_of(1)) main_kinds.push_back(kind);
  for (const auto& [kind, _] : profile->compatibility_of(2)) other_kinds.push_back(kind);
  EXPECT_EQ(main_kinds, (std::vector<C>{C::SHA1_LOGGING, C::SHA1_CONFIGURATION, C::SHA1_TELEMETRY, C::SHA1_PLUGINMM}));
  EXPECT_EQ(other_kinds, std::vector<C>{C::SHA1_PLUGINMM});
  EXPECT_EQ(profile->compatibility_of(1).find(C::SHA1_CONFIGURATION)->front(),
            "ABABABABABABABABABABABABABABABABABABABAB");
  // The plug-in support the walk found decides whether a plug-in offer fits MCU 2.
  plan::Offer plugin;
  plugin.payload_type = PayloadType::HABI_PLUGIN;
  plugin.path = "PX0003-0001v02.bin";
  plugin.habi_header = habi::GeneralHeader::parse(hex(PLUGIN_HEADER));
  auto verdict = plugin.screen_mcu(*profile, 2);
  EXPECT_TRUE(verdict.interpretability_knowable);
  EXPECT_TRUE(verdict.interpretable);
  plugin.habi_header->flash_start_addr = 0x08050000;
  verdict = plugin.screen_mcu(*profile, 2);
  EXPECT_TRUE(verdict.interpretability_knowable);
  EXPECT_FALSE(verdict.interpretable);
  EXPECT_FALSE(plugin.screen_mcu(*profile, 1).interpretability_knowable);

  // Without mutation the communicator learnt nothing.
  EXPECT_EQ(comm.pstate.main_addr, comm::nurvbus::PLACEHOLDER_MCU);

  ProfileOptions mutate;
  mutate.mutate_communicator = true;
  ASSERT_TRUE(profile_communicator(comm, mutate));
  EXPECT_EQ(comm.pstate.main_addr, 1);
  EXPECT_EQ(comm.pstate.mcu.size(), 3u);
}

constexpr std::uint16_t GET_VERSION1 = 0x0004;
constexpr std::uint16_t GET_VERSION2 = 0x000A;

// The version reads each MCU got, by address: (GetVersion2, GetVersion1) requests.
std::map<int, std::pair<int, int>> version_reads(const devsim::Device& device) {
  std::map<int, std::pair<int, int>> reads;
  for (const auto& r : device.requests()) {
    if (r.level1) continue;
    if (r.code == GET_VERSION2) ++reads[r.addr].first;
    if (r.code == GET_VERSION1) ++reads[r.addr].second;
  }
  return reads;
}

// An interface reply that announces far more MCUs than answer, as a garbled one does, costs a
// profiling pass one try of each version read for each address it names, not every retry of
// both; yet every announced MCU is asked, every MCU that answers is read, and every announced
// MCU keeps its (empty) entry.
TEST_F(Profiling, AnnouncedMcusThatNeverAnswerCostOneTryOfEachRead) {
  struct Case {
    std::vector<devsim::InterfaceInfo> interfaces;
    std::set<int> full;        // silent MCUs with fewer than two silent ones in a row before them
    std::pair<int, int> once;  // the silent MCUs from..to, asked once with each read
  };
  const std::vector<Case> cases{
      // 41 MCUs from address 0, among them the main MCU and the real MCUs 2 and 3: MCU 0 is
      // silent, 2 and 3 answer, 4 and 5 are silent, and from 6 on each is asked once.
      {{{41, 0, 0, 512, 512}}, {0, 4, 5}, {6, 40}},
      // A real interface, and a second one announcing 41 MCUs from address 110.
      {{{2, 2, 0, 512, 512}, {41, 110, 0, 512, 512}}, {110, 111}, {112, 150}},
  };
  const double reply = comm::nurvbus::DEFAULT_TIMEOUT_CONNECTED;
  for (const auto& c : cases) {
    Bench& b = three_mcus(true);
    b.sim.edit(1, [&](devsim::McuData& d) { d.interfaces = c.interfaces; });
    auto comm = b.communicator();
    log_.clear();
    const double start = util::clock()->now();
    const auto profile = profile_communicator(comm);
    const double spent = util::clock()->now() - start;
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->answered, (std::set<int>{1, 2, 3}));
    const auto* three = profile->find_kvid(3, PayloadType::FIRMWARE);
    ASSERT_TRUE(three && *three);
    EXPECT_EQ((*three)->str(), "SW0652-01v01");
    std::set<int> announced{1};
    for (const auto& i : c.interfaces) {
      for (int a = i.min_cpu_addr; a < i.min_cpu_addr + i.num_cpus; ++a) announced.insert(a);
    }
    const auto mcus = profile->mcus();
    EXPECT_EQ(std::set<int>(mcus.begin(), mcus.end()), announced);
    EXPECT_EQ(mcus.size(), announced.size());
    const auto reads = version_reads(b.device);
    for (const int mcu : announced) {
      SCOPED_TRACE(mcu);
      const auto found = reads.find(mcu);
      ASSERT_NE(found, reads.end());
      if (profile->answered.contains(mcu)) continue;
      const int tries = c.full.contains(mcu) ? 3 : 1;
      EXPECT_EQ(found->second, std::make_pair(tries, tries));
      EXPECT_EQ(c.full.contains(mcu), mcu < c.once.first || mcu > c.once.second);
    }
    // Every try of a silent MCU's reads costs one reply time-out, and the pauses between
    // repeats come on top only for those asked with every attempt; a second or so for the
    // session itself and for a stray repeat of a request that a busy machine was slow to read.
    const double full_tries = 2 * (3 * reply + 2 * 0.15);
    const double once = c.once.second - c.once.first + 1;
    EXPECT_LT(spent, static_cast<double>(c.full.size()) * full_tries + once * 2 * reply + 3.0);
    EXPECT_EQ(log_.count(WARNING, "Interface " + std::to_string(c.interfaces.size() - 1) +
                                      " announces MCUs that do not respond: asking each further one once."),
              1u);
  }
}

// MCU 1's interface announces MCUs from 2 on, of which only `present` exist. Past two silent
// MCUs in a row each further one is asked once with each read; one that answers ends the run
// of silence and is read whole, every read with all its attempts. MCU v2's first version-2
// reply comes garbled and its first asset-blob reply goes missing; MCU v1, which knows only
// version 1, loses its first version-1 reply.
TEST_F(Profiling, McuAnsweringAfterSilentOnesIsReadWhole) {
  struct Case {
    int announced;
    std::vector<int> present;  // v2 (version 2 and assets), then v1 (version 1 only)
    std::set<int> full;        // the silent MCUs asked with every attempt
  };
  const std::vector<Case> cases{
      {4, {4, 5}, {2, 3}},
      // MCU 4 ends the first run of silence, 5 and 6 start another.
      {6, {4, 7}, {2, 3, 5, 6}},
  };
  constexpr std::uint16_t BLOB_INFO = 0x662F;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.announced);
    const int v2 = c.present[0], v1 = c.present[1];
    devsim::Profile p;
    p.main = 1;
    p.mcus = {mcu(1, 0x20, 0x1200, 1), mcu(v2), mcu(v1)};
    Bench& b = bench(std::move(p));
    b.sim.edit(1, [&](devsim::McuData& d) {
      d.interfaces = {{c.announced, 2, 0, 512, 512}};
      d.version2 = version(650, 50, 4, 'A');
      d.production_data = {{0, production_data2(4321)}};
    });
    b.sim.edit(v2, [](devsim::McuData& d) {
      d.version2 = version(651, 1, 2, 'A');
      d.blob_info = hex("010100020300");
    });
    b.sim.edit(v1, [](devsim::McuData& d) { d.version1 = version(652, 1, 1, 0); });
    auto seen = std::make_shared<std::map<std::pair<int, int>, int>>();
    b.edit_exchanges([=](devsim::Exchange& x) {
      const auto& r = x.request;
      if (r.level1 || ++(*seen)[{r.addr, r.code}] != 1) return;
      if (r.addr == v2 && r.code == GET_VERSION2) x.wire.back() ^= 0x5A;
      if ((r.addr == v2 && r.code == BLOB_INFO) || (r.addr == v1 && r.code == GET_VERSION1)) x.wire.clear();
    });
    auto comm = b.communicator();
    log_.clear();
    const auto profile = profile_communicator(comm);
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->answered, (std::set<int>{1, v2, v1}));
    std::vector<int> announced{1};
    for (int a = 2; a < 2 + c.announced; ++a) announced.push_back(a);
    EXPECT_EQ(profile->mcus(), announced);
    const auto* firmware2 = profile->find_kvid(v2, PayloadType::FIRMWARE);
    ASSERT_TRUE(firmware2 && *firmware2);
    EXPECT_EQ((*firmware2)->str(), "SW0651-01v02");
    const auto* assets = profile->find_kvid(v2, PayloadType::ASSETS);
    ASSERT_TRUE(assets && *assets);
    EXPECT_EQ((*assets)->str(), "DDB0001-02v03");
    const auto* firmware1 = profile->find_kvid(v1, PayloadType::FIRMWARE);
    ASSERT_TRUE(firmware1 && *firmware1);
    EXPECT_EQ((*firmware1)->str(), "SW0652-01v01");

    const auto reads = version_reads(b.device);
    for (const int mcu : announced) {
      if (mcu == 1) continue;
      SCOPED_TRACE(mcu);
      const auto found = reads.find(mcu);
      ASSERT_NE(found, reads.end());
      if (c.full.contains(mcu)) {
        EXPECT_EQ(found->second, std::make_pair(3, 3));
      } else if (mcu == v2) {
        // Garbled, then read with every attempt.
        EXPECT_EQ(found->second, std::make_pair(2, 0));
      } else if (mcu == v1) {
        // Its NOK to version 2 tells that it is there: version 1 gets every attempt.
        EXPECT_EQ(found->second, std::make_pair(1, 2));
      } else {
        ADD_FAILURE() << "not a case MCU";
      }
    }
  }
}

TEST_F(Profiling, FocalMcuLimitsProfilingToItAndTheMainMcu) {
  Bench& b = three_mcus(true);
  auto comm = b.communicator();
  ProfileOptions focal;
  focal.focal_mcu = 3;
  const auto profile = profile_communicator(comm, focal);
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->mcus(), (std::vector<int>{1, 3}));
  // Plug-in capable without a valid plug-in: an entry without value, and its support reply.
  const auto* plugin = profile->find_kvid(3, PayloadType::HABI_PLUGIN);
  ASSERT_TRUE(plugin);
  EXPECT_FALSE(*plugin);
  EXPECT_TRUE(profile->plugin_support_of(3));
}

TEST_F(Profiling, McuBehindAMainThatCannotForwardIsNotSelectable) {
  Bench& b = three_mcus(false);
  b.sim.edit(1, [](devsim::McuData& d) { d.refuses_forwarding = true; });
  auto comm = b.communicator();
  const auto profile = profile_communicator(comm);
  ASSERT_TRUE(profile);
  EXPECT_TRUE(log_.has(ERROR, "MCU 2 profile incomplete: Not selectable."));
  EXPECT_TRUE(profile->kvid.find(2)->empty());
  EXPECT_EQ(profile->answered, std::set<int>{1});
}

TEST_F(Profiling, MainMcuInBootloaderGivesItsFirmwareOnly) {
  devsim::Profile p;
  p.main = 1;
  p.mcus = {mcu(1, 0x28)};
  Bench& b = bench(std::move(p));
  b.sim.edit(1, [](devsim::McuData& d) {
    d.version2 = version(650, 50, 4, 'A');
    d.blob_info = hex("010100020300");
    d.digests = {{0x0314, digest(0xab)}};
  });
  auto comm = b.communicator();
  const auto profile = profile_communicator(comm);
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->describe(),
            (std::vector<std::string>{"=== ZV-TX ===", "MCU 1 (main) running FIRMWARE SW0650-50v04."}));
  EXPECT_TRUE(profile->compatibility.empty());
  EXPECT_TRUE(log_.has(WARNING, "MCU 1 profile incomplete: In bootloader."));
  for (const auto& r : b.device.requests()) EXPECT_NE(r.code, 0x0301);
}

TEST_F(Profiling, ProductionDataByLayoutAndFamily) {
  struct Case {
    char family;
    std::optional<Bytes> block0;  // none: the read is answered NOK
    std::optional<std::int64_t> device_id;
    std::string error;  // empty: a profile
  };
  const std::vector<Case> cases{
      {'A', production_data2(77), 77, ""},
      {'A', std::nullopt, std::nullopt, "Production data not available on main MCU of ZV-TX device."},
      {'B', std::nullopt, std::nullopt, "Production data not available on main MCU of ZV-RX device."},
      {'X', std::nullopt, std::nullopt, ""},
      {'A', Bytes(108, 0xFF), std::nullopt, ""},
      {'B', Bytes(108, 0xFF), std::nullopt, ""},
      // The key of a layout-9 record is never taken for a device id.
      {'A', production_data9(), std::nullopt, ""},
      {'A', Bytes{2, 1, 2, 3}, std::nullopt, "short"},
  };
  for (const auto& c : cases) {
    devsim::Profile p;
    p.main = 1;
    p.mcus = {mcu(1)};
    Bench& b = bench(std::move(p));
    b.sim.edit(1, [&](devsim::McuData& d) {
      d.version2 = version(650, 50, 4, c.family);
      if (c.block0) d.production_data = {{0, *c.block0}};
    });
    auto comm = b.communicator();
    log_.clear();
    const std::string what = std::string(1, c.family) + " " + c.error;
    if (c.error == "short") {
      EXPECT_THROW(profile_communicator(comm), InvalidFormatError) << what;
      continue;
    }
    if (!c.error.empty()) {
      try {
        profile_communicator(comm);
        ADD_FAILURE() << what;
      } catch (const UnitNotIdentified& e) {
        EXPECT_EQ(e.message(), c.error);
      }
      continue;
    }
    const auto profile = profile_communicator(comm);
    ASSERT_TRUE(profile) << what;
    EXPECT_EQ(profile->device_id, c.device_id) << what;
    if (c.block0 && c.block0->front() == 0xFF) {
      EXPECT_TRUE(log_.has(INFO, "Device offered invalid production data.")) << what;
    }
    for (const auto& line : log_.messages()) EXPECT_EQ(line.find("A5A5"), std::string::npos) << line;
  }
}

// A main MCU that answers the handshake but never tells its firmware leaves the family unknown:
// a general error outside the library's hierarchy, which the flashing run passes on to its caller.
TEST_F(Profiling, MainMcuSilentOnItsFirmwareLeavesTheFamilyUnknown) {
  devsim::Profile p;
  p.main = 1;
  p.mcus = {mcu(1)};
  Bench& b = bench(std::move(p));
  b.withhold({0x0004, 0x000A});  // GetVersion1, GetVersion2
  auto comm = b.communicator();
  try {
    profile_communicator(comm);
    ADD_FAILURE() << "profiled";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Product family unknown after profiling.");
    EXPECT_EQ(dynamic_cast<const revoziz::Error*>(&e), nullptr);
  }
  EXPECT_TRUE(log_.has(ERROR, "MCU 1 profile incomplete: Not responding."));
  EXPECT_TRUE(log_.has(ERROR, "Main MCU (1) not available for profiling."));
}

}  // namespace
}  // namespace revoziz::flashing::profile
