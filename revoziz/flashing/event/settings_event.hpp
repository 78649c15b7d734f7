// Erasing, restoring or writing the settings of the session's current target (the main MCU).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "revoziz/datamodel/settings_v2.hpp"
#include "revoziz/devset/block.hpp"
#include "revoziz/flashing/event/base_event.hpp"
#include "revoziz/user_platform/files.hpp"

namespace revoziz::flashing::event {

using comm::nurvbus::InterfaceID;

class SettingsEvent : public BaseEvent {
 public:
  using BaseEvent::BaseEvent;

  // SETTINGS.
  PayloadType get_payload_type() const override;
  // "Settings" with an offer, else "—".
  std::string characterize_offer() const override;
  // "SETTINGS".
  virtual std::string str() const;
  // For a WRITE, the digest check that `execute` makes first (SHA1Error on a mismatch); nothing
  // for other actions. The run makes every event's check before any event erases, in the
  // session that then executes them: the next `execute` does not read that digest again.
  virtual void check_digest(Session& session) = 0;

 protected:
  // One ERASE area of size 1: EraseAllSettingsBlocks, then one increment.
  bool _reset(AreaProgress& progress, Session& session);
  // Only for a WRITE: SHA1Error when the device's digest of `kind` differs from the file's.
  void _check_compatibility_by_digest(Session& session, InterpretiveCompatType kind,
                                      std::string_view file_digest);
  // The digest check of `execute`: nothing when check_digest has just confirmed the digest.
  void _confirm_digest(Session& session);
  // One BODY area of the blocks' summed length; false at the first block the firmware refuses.
  bool _write_block_list(AreaProgress& progress, Session& session, InterfaceID interface,
                         const devset::BlockList& blocks,
                         std::optional<comm::nurvbus::SafetyCrcParams> crc = std::nullopt);

 private:
  bool digest_confirmed_ = false;
};

// The settings of a version-3 settings file for one interface.
class V3SettingsEvent : public SettingsEvent {
 public:
  using SettingsEvent::SettingsEvent;

  InterfaceID ifid = InterfaceID::fwparam;
  // The domain's digest from the file header.
  std::string compat_id;
  devset::BlockList block_list;

  // SETTINGS for fwparam, PLUGIN_SETTINGS for pluginparam; builtin::ValueError "Unsupported
  // interface: {interface}" otherwise.
  PayloadType get_payload_type() const override;
  // "Settings for firmware", "Settings for plugin", or "—" without an offer.
  std::string characterize_offer() const override;
  void check_digest(Session& session) override;
  bool execute(AreaProgress& progress, Session& session) override;
};

// The settings of a version-2 settings file, always for fwparam; also the RESTORE of blocks
// read back from the device.
class V2SettingsEvent : public SettingsEvent {
 public:
  using SettingsEvent::SettingsEvent;

  std::optional<datamodel::SettingsDataBlockList> block_list;

  void check_digest(Session& session) override;
  bool execute(AreaProgress& progress, Session& session) override;
};

// The settings events of a settings bid: WRITE when the bid's verdict says the file can be
// interpreted, else NONE. A version-3 file's project data are looked up by digest (without a
// lookup, the configured one; without roots, the current user's folders), which may download
// them (NetworkError without a connection).
std::vector<std::shared_ptr<SettingsEvent>> settings_events_from_report(
    const bid::Report& report, const bid::Bid& bid,
    const std::optional<user_platform::DigestLookup>& lookup = std::nullopt,
    const std::optional<user_platform::DataRoots>& roots = std::nullopt);

}  // namespace revoziz::flashing::event
