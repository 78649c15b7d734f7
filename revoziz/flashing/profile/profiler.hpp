// Profiling a connected device in one bus session: per MCU its firmware, assets and plug-in
// identities, its plug-in support and its compatibility digests, with the main MCU's family
// and the unit's device id.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "revoziz/comm/nurvbus/communicator.hpp"
#include "revoziz/comm/scan.hpp"
#include "revoziz/flashing/profile/profile.hpp"

namespace revoziz::flashing::profile {

struct ProfileOptions {
  // Keep what the session learnt (main address, bus version, MCU facts) in the communicator;
  // otherwise it is left as it was.
  bool mutate_communicator = false;
  // Taken as known and not read.
  std::optional<id::ProductFamily> product_family;
  std::optional<std::int64_t> device_id;
  // Profile only this MCU and the main one.
  std::optional<int> focal_mcu;
  // Options of the session (the run passes a time-out); its exit action is the default.
  comm::nurvbus::ConnectOptions session;
};

// A profiler as the flashing run calls it, with its own session options.
using Profiler = std::function<std::optional<Profile>(comm::nurvbus::Communicator& communicator,
                                                      const comm::nurvbus::ConnectOptions& session)>;

// Opens one session, profiles the device and closes the session. None when the main MCU
// reports no family; SessionStartError (logged "Unable to profile target device: Not
// available.") when the session does not open; UnitNotIdentified for a device family whose
// main MCU refuses its production data; other communication failures pass on.
std::optional<Profile> profile_communicator(comm::nurvbus::Communicator& communicator,
                                            const ProfileOptions& options = {});

// The profiling steps inside an open session. Every MCU the bus state knows gets an entry;
// once two MCUs behind one interface in a row do not answer, the rest of that interface's
// MCUs keep empty entries without being asked, so that an interface reply announcing MCUs
// that are not there costs seconds, not every address's retries.
std::optional<Profile> _use_session(comm::nurvbus::Session& session,
                                    std::optional<id::ProductFamily> product_family = std::nullopt,
                                    std::optional<std::int64_t> device_id = std::nullopt,
                                    std::optional<int> focal_mcu = std::nullopt);

// The one local device that matches the port selection (PortError when none does), profiled.
std::optional<Profile> profile_local_device(std::optional<std::string> port = std::nullopt,
                                            const comm::ScanOptions& scan = {},
                                            const ProfileOptions& options = {});

}  // namespace revoziz::flashing::profile
