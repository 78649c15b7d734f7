#include "revoziz/flashing/profile/profiler.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>

#include <fmt/format.h>

#include "revoziz/exceptions.hpp"
#include "revoziz/flashing/digest.hpp"
#include "revoziz/gen/nurvbus3c/catalogue.hpp"
#include "revoziz/prod/production_data.hpp"
#include "revoziz/util/logging/logger.hpp"
#include "revoziz/util/logging/module_loggers.hpp"

namespace revoziz::flashing::profile {

namespace {

using comm::nurvbus::Session;

auto& log() {
  static auto& logger = util::logging::module_logger("revoziz.flashing.profile");
  return logger;
}

// The device id of block 0 of the production data, by its layout. Only layout 2 carries one;
// layout 9 holds a per-unit key where layout 2 keeps the id, so its bytes are never read as one.
std::optional<std::int64_t> device_id_of(const Bytes& data) {
  if (std::adjacent_find(data.begin(), data.end(), std::not_equal_to<>()) == data.end()) {
    log().info("Device offered invalid production data.");
    return std::nullopt;
  }
  const std::uint8_t layout = data.front();
  if (layout != 0 && layout != 2 && layout != 9) {
    log().warning("Production data of unknown layout {}: device id unknown.", layout);
    return std::nullopt;
  }
  // A record shorter than its layout fails here and reaches the caller.
  const prod::ProductionData record = prod::production_data_from_bytes(data);
  if (const auto* two = std::get_if<prod::ProductionData2>(&record)) return two->device_id;
  log().debug("Production data of layout {} holds no device id.", layout);
  return std::nullopt;
}

// MCUs of one interface that may keep silent in a row before the next ones of it are asked
// with one try of each read. Each silent MCU costs every attempt of both version reads; an
// interface whose reply announced a range that its MCUs do not fill (a garbled reply) would
// otherwise cost that for every address of it, minutes of every profiling pass. Every MCU is
// still asked, so one that answers after the silent ones is read whole all the same.
constexpr int SILENT_RUN_LIMIT = 2;

// Counts, per interface of the main MCU, the MCUs behind it that did not answer in a row.
class SilentRuns {
 public:
  explicit SilentRuns(const comm::nurvbus::PersistentCommState& state) : state_(state) {}

  // The attempts of each version read of `mcu`: one after a run of silent MCUs on its
  // interface, else the session's count (none).
  std::optional<std::int64_t> attempts(int mcu) {
    const auto iface = interface_of(mcu);
    if (!iface || runs_[*iface] < SILENT_RUN_LIMIT) return std::nullopt;
    if (reported_.insert(*iface).second) {
      log().warning("Interface {} announces MCUs that do not respond: asking each further one once.",
                    *iface);
    }
    return 1;
  }
  void silent(int mcu) {
    if (const auto iface = interface_of(mcu)) ++runs_[*iface];
  }
  void answered(int mcu) {
    if (const auto iface = interface_of(mcu)) runs_[*iface] = 0;
  }

 private:
  std::optional<int> interface_of(int mcu) const {
    const auto* facts = state_.mcu.find(mcu);
    return facts ? facts->iface : std::nullopt;
  }

  const comm::nurvbus::PersistentCommState& state_;
  std::map<int, int> runs_;
  std::set<int> reported_;
};

// The target's firmware identity, each read tried `attempts` times while nothing answers
// (none: the session's count). A garbled reply still tells that something answers: the
// identity is then read again with every attempt.
id::SoftwareInfo firmware_of(Session& session, std::optional<std::int64_t> attempts) {
  if (!attempts) return session.get_fw_version();
  try {
    return session.get_fw_version(attempts);
  } catch (const GotBadReply&) {
  } catch (const CRCError&) {
  }
  log().debug("Garbled reply: reading the firmware again with every attempt.");
  return session.get_fw_version();
}

}  // namespace

std::optional<Profile> _use_session(Session& session, std::optional<id::ProductFamily> product_family,
                                    std::optional<std::int64_t> device_id,
                                    std::optional<int> focal_mcu) {
  const int main = session.pstate().main_addr;
  log().debug("Profiling device with {} as the main MCU.", main);
  session.set_target_mcu(main);
  const std::set<int> plugin_mcus = session.get_plugin_mcus();
  Profile profile;
  profile.mcu_ordinal_main = main;
  profile.product_family = product_family;
  profile.device_id = device_id;
  SilentRuns silent_runs(session.pstate());
  for (const int mcu : session.state().get_mcu_addrs()) {
    if (focal_mcu && mcu != *focal_mcu && mcu != main) {
      log().debug("Skipping MCU {} to focus on {}.", mcu, *focal_mcu);
      continue;
    }
    log().debug("Profiling MCU {}.", mcu);
    profile.kvid.insert_or_assign(mcu, {});
    PayloadKvids& found = *profile.kvid.find(mcu);
    try {
      session.set_target_mcu(mcu);
    } catch (const GotNoReply&) {
      log().error("MCU {} profile incomplete: Not selectable.", mcu);
      silent_runs.silent(mcu);
      continue;
    }
    log().debug("Inspecting firmware.");
    std::optional<id::SoftwareInfo> firmware;
    try {
      firmware = firmware_of(session, silent_runs.attempts(mcu));
    } catch (const GotNoReply&) {
      log().error("MCU {} profile incomplete: Not responding.", mcu);
      silent_runs.silent(mcu);
      continue;
    }
    found.insert_or_assign(PayloadType::FIRMWARE, firmware->kvid());
    profile.answered.insert(mcu);
    silent_runs.answered(mcu);
    if (mcu == main) {
      log().debug("Processing main MCU ({}).", mcu);
      if (!profile.product_family) profile.product_family = firmware->family();
      if (!profile.product_family) {
        log().error("Device family is unknown, use `--family` to specify family.");
        return std::nullopt;
      }
    }
    if (session.is_in_bootloader(false)) {
      log().warning("MCU {} profile incomplete: In bootloader.", mcu);
      continue;
    }
    if (mcu == main && !device_id) {
      try {
        profile.device_id = device_id_of(session.read_production_data(0));
      } catch (const GotNOK&) {
        if (profile.product_family->is_device()) {
          throw UnitNotIdentified(fmt::format("Production data not available on main MCU of {} device.",
                                              profile.product_family->text()));
        }
      }
    }
    log().debug("Inspecting assets.");
    if (const auto blob = session.get_blob_kvid()) found.insert_or_assign(PayloadType::ASSETS, *blob);
    if (plugin_mcus.contains(mcu)) {
      log().debug("Inspecting plugin support.");
      try {
        auto support = session.send.query_plugin_support(0);
        profile.plugin_support.insert_or_assign(mcu, {});
        profile.plugin_support.find(mcu)->insert_or_assign(0, std::move(support));
      } catch (const GotNOK&) {
        log().info("Device rejected query for plugin support in area {}.", 0);
      }
      found.insert_or_assign(PayloadType::HABI_PLUGIN, session.get_plugin_kvid());
    } else {
      log().debug("Not inspecting plugin: No plugin possible.");
    }
    log().debug("Inspecting interpretive compatibility range.");
    for (int k = 1; k <= 6; ++k) {
      const auto kind = static_cast<InterpretiveCompatType>(k);
      // No command reads the asset-collection digest.
      if (!compat_asked(kind, mcu == main) || kind == InterpretiveCompatType::SHA1_ASSETCOLLECTION) {
        continue;
      }
      std::string digest;
      try {
        digest = session.get_compat_id(kind);
      } catch (const GotNOK&) {
        continue;
      } catch (const GotNoReply&) {
        continue;
      }
      if (!profile.compatibility.contains(mcu)) profile.compatibility.insert_or_assign(mcu, {});
      CompatLists& lists = *profile.compatibility.find(mcu);
      if (!lists.contains(kind)) lists.insert_or_assign(kind, {});
      lists.find(kind)->push_back(normal_digest(digest));
    }
  }
  if (!profile.answered.contains(main)) {
    log().error("Main MCU ({}) not available for profiling.", main);
  }
  if (!profile.product_family) throw std::runtime_error("Product family unknown after profiling.");
  return profile;
}

std::optional<Profile> profile_communicator(comm::nurvbus::Communicator& communicator,
                                            const ProfileOptions& options) {
  comm::nurvbus::ConnectOptions session = options.session;
  session.on_exit.reset();  // the communicator's default exit action
  const comm::nurvbus::PersistentCommState before = communicator.pstate;
  std::optional<Profile> profile;
  try {
    profile = communicator.communicate(
        [&](Session& s) {
          return _use_session(s, options.product_family, options.device_id, options.focal_mcu);
        },
        session);
  } catch (const SessionStartError&) {
    log().warning("Unable to profile target device: Not available.");
    if (!options.mutate_communicator) communicator.pstate = before;
    throw;
  } catch (const std::exception&) {
    if (!options.mutate_communicator) communicator.pstate = before;
    throw;
  }
  if (options.mutate_communicator) {
    log().debug("Updating communicator with findings from profiling.");
  } else {
    communicator.pstate = before;
  }
  return profile;
}

std::optional<Profile> profile_local_device(std::optional<std::string> port,
                                            const comm::ScanOptions& scan,
                                            const ProfileOptions& options) {
  const comm::ConnInfo found = comm::get_local_connection(std::move(port), {}, scan);
  auto communicator = comm::nurvbus::Communicator::for_port(found.port);
  return profile_communicator(communicator, options);
}

}  // namespace revoziz::flashing::profile
