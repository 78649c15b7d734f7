/*
 * Writes settings blocks to a device through the session, or erases them all.
 * settings_events_from_report reads the offer's file. An older file becomes one V2 event, while a
 * version 3 file becomes one V3 event per interface found in each compat domain's data. execute
 * either erases everything (RESET) or confirms that the device's digest matches the file's and
 * writes the blocks in order, failing at the first nonzero firmware result. A successful
 * check_digest ahead of execute sets a flag that the next execute consumes in place of asking
 * again.
 */
#include "revoziz/flashing/event/settings_event.hpp"

#include <utility>

#include <fmt/format.h>

#include "revoziz/devset/blocklists.hpp"
#include "revoziz/devset/container.hpp"
#include "revoziz/devset/settings_file.hpp"
#include "revoziz/exceptions.hpp"
#include "revoziz/flashing/digest.hpp"
#include "revoziz/flashing/event/generic_event.hpp"
#include "revoziz/fw/data/epath.hpp"
#include "revoziz/pd/meta/domain.hpp"
#include "revoziz/user_platform/files.hpp"
#include "revoziz/util/logging/logger.hpp"
#include "revoziz/util/logging/module_loggers.hpp"

namespace revoziz::flashing::event {

namespace {

util::logging::Logger& log() {
  static auto& logger = util::logging::module_logger("revoziz.flashing.event");
  return logger;
}

// The one place where the engine's blocks become the session's.
comm::nurvbus::SettingsBlock to_session_block(const devset::Block& block) {
  // The block index is narrowed to int, and only the presence of a key is passed on, as a flag.
  return comm::nurvbus::SettingsBlock{static_cast<int>(block.index()), block.data(), block.key().has_value(),
                                      block.mask(), block.safe()};
}

}  // namespace

// Always SETTINGS, whatever the offer holds.
PayloadType SettingsEvent::get_payload_type() const { return PayloadType::SETTINGS; }

std::string SettingsEvent::characterize_offer() const {
  return _get_offer() != nullptr ? std::string(LABEL_SETTINGS) : std::string("\u2014");
}

std::string SettingsEvent::str() const { return "SETTINGS"; }

bool SettingsEvent::_reset(AreaProgress& progress, Session& session) {
  // A one-unit erase step is opened and completed around the single erase command, so progress
  // shows the erase as done.
  auto step = progress.open(StepType::ERASE, 1, 0);
  session.send.erase_all_settings_blocks();
  (*step)(1, 1);
  return true;
}

void SettingsEvent::_check_compatibility_by_digest(Session& session, InterpretiveCompatType kind,
                                                   std::string_view file_digest) {
  // Outside a WRITE nothing is compared and nothing is confirmed.
  if (action != Action::WRITE) return;
  const std::string device = session.get_compat_id(kind);
  // Devices answer in upper case; files keep their writer's case.
  if (normal_digest(device) != normal_digest(file_digest)) {
    throw SHA1Error(fmt::format("Device SHA-1 {} does not match prepared list\u2019s {}.", device, file_digest));
  }
  // Set only after a match, so a thrown mismatch leaves the digest unconfirmed.
  digest_confirmed_ = true;
}

void SettingsEvent::_confirm_digest(Session& session) {
  // The flag is consumed. When a check already confirmed the digest, the device is not asked
  // again; otherwise check_digest runs now and throws on a mismatch.
  if (!std::exchange(digest_confirmed_, false)) check_digest(session);
  // check_digest may have just set the flag again, so it is cleared, and the next execute needs a
  // fresh confirmation.
  digest_confirmed_ = false;
}

bool SettingsEvent::_write_block_list(AreaProgress& progress, Session& session, InterfaceID interface,
                                      const devset::BlockList& blocks,
                                      std::optional<comm::nurvbus::SafetyCrcParams> crc) {
  std::int64_t total = 0;
  for (const auto& block : blocks) total += static_cast<std::int64_t>(block.data().size());
  // An area of size 0 cannot be opened: nothing to write is a success without one.
  std::unique_ptr<Incrementer> step;
  if (total > 0) step = progress.open(StepType::BODY, total, 0);
  std::int64_t offset = 0;
  for (const auto& block : blocks) {
    const comm::nurvbus::SettingsWrite write = session.write_settingsblock(interface, to_session_block(block), crc);
    // The first nonzero result ends the write with false, and the blocks already sent are not
    // undone here.
    if (write.result != 0) {
      log().error("Failed to write settings block {}: Firmware returned code {}.", block.index(), write.result);
      return false;
    }
    const auto length = static_cast<std::int64_t>(block.data().size());
    offset += length;
    // Progress gets each block's length and the running total; blocks of 10 and 6 bytes report
    // (10, 10) and then (6, 16).
    if (step) (*step)(length, offset);
  }
  return true;
}

PayloadType V3SettingsEvent::get_payload_type() const {
  if (ifid == InterfaceID::fwparam) return PayloadType::SETTINGS;
  if (ifid == InterfaceID::pluginparam) return PayloadType::PLUGIN_SETTINGS;
  // Only the firmware and plug-in parameter interfaces have a payload type; any other interface
  // throws.
  throw builtin::ValueError(fmt::format("Unsupported interface: {}", ifid.name()));
}

std::string V3SettingsEvent::characterize_offer() const {
  if (_get_offer() == nullptr) return "\u2014";
  return get_payload_type() == PayloadType::SETTINGS ? "Settings for firmware" : "Settings for plugin";
}

void V3SettingsEvent::check_digest(Session& session) {
  if (action != Action::WRITE) return;
  // The compat kind comes from the profile of the interface's domain, and a domain without one is
  // refused.
  const auto kind = pd::meta::domain_profile(pd::meta::domain_of(ifid)).compat;
  if (!kind) throw builtin::ValueError(fmt::format("Unsupported interface: {}", ifid.name()));
  _check_compatibility_by_digest(session, *kind, compat_id);
}

bool V3SettingsEvent::execute(AreaProgress& progress, Session& session) {
  // A reset erases every block without any digest check.
  if (action == Action::RESET) return _reset(progress, session);
  // The digest is confirmed before any block is sent, so a mismatch throws SHA1Error with nothing
  // written.
  _confirm_digest(session);
  return _write_block_list(progress, session, ifid, block_list);
}

void V2SettingsEvent::check_digest(Session& session) {
  if (action != Action::WRITE) return;
  if (!block_list) throw builtin::ValueError("No block list associated with event");
  _check_compatibility_by_digest(session, InterpretiveCompatType::SHA1_CONFIGURATION, block_list->sha1);
}

bool V2SettingsEvent::execute(AreaProgress& progress, Session& session) {
  if (action == Action::RESET) return _reset(progress, session);
  if (!block_list) throw builtin::ValueError("No block list associated with event");
  _confirm_digest(session);
  std::optional<comm::nurvbus::SafetyCrcParams> crc;
  // CRC parameters are passed only when both the init and xor values are present; otherwise blocks
  // go without them.
  if (block_list->safety_crc_init && block_list->safety_crc_xor) {
    crc = comm::nurvbus::SafetyCrcParams{*block_list->safety_crc_init, *block_list->safety_crc_xor};
  }
  // V2 blocks always go to the firmware parameter interface.
  return _write_block_list(progress, session, InterfaceID::fwparam, block_list->to_block_list(), crc);
}

std::vector<std::shared_ptr<SettingsEvent>> settings_events_from_report(
    const bid::Report& report, const bid::Bid& bid, const std::optional<user_platform::DigestLookup>& lookup,
    const std::optional<user_platform::DataRoots>& roots) {
  // Events are made even for a file the screening could not interpret, but with no action.
  const Action action = bid.screening_verdict.interpretable ? Action::WRITE : Action::NONE;
  const util::doc::Value document = devset::interpret_raw_data(get_raw_data(report, bid));
  // When the caller gives no digest lookup or data roots, the configured and current ones are
  // used.
  const user_platform::DigestLookup files = lookup ? *lookup : user_platform::configured_digest_lookup();
  const user_platform::DataRoots folders = roots ? *roots : user_platform::DataRoots::current();
  std::vector<std::shared_ptr<SettingsEvent>> out;
  // A file below version 3 becomes exactly one V2 event.
  if (devset::identify_version(document) < 3) {
    auto event = std::make_shared<V2SettingsEvent>(report, bid);
    event->action = action;
    event->block_list = datamodel::datadict_to_blocklist(document, datamodel::lookup_definition(files, folders));
    out.push_back(std::move(event));
    return out;
  }
  const devset::SettingsFileContent content = devset::parse(document);
  // Every domain's project data first: each domain's call is told the composites of the others,
  // so that their entries in the shared pool are not taken for strays.
  struct Domain {
    pd::meta::DomainID id;
    std::string digest;
    fw::data::Static data;
  };
  std::vector<Domain> domains;
  // Each domain named in the header's compat ids is resolved by its digest to a data file and
  // loaded.
  for (const auto& [domain, digest] : content.header.compat_id) {
    const auto path = user_platform::get_file_from_digest(domain, digest, files, folders);
    domains.push_back({domain, digest, user_platform::load_static(user_platform::load_file(path), true)});
  }
  for (const auto& domain : domains) {
    std::vector<util::Uuid> others;
    for (const auto& other : domains) {
      // The domain itself is skipped by address, so only the other domains' composites are passed
      // as known.
      if (&other == &domain) continue;
      for (const auto& ic : fw::data::find_interface_composites(other.data.tree)) others.push_back(ic.uuid);
    }
    for (auto& [ifid, blocks] : devset::pool_to_blocklists(domain.data.tree, content.values, content.masked, others)) {
      // Only interfaces of the domain being processed are kept, so an interface that another
      // domain's pass also returns is not made into a second event.
      if (pd::meta::domain_of(ifid) != domain.id) continue;
      auto event = std::make_shared<V3SettingsEvent>(report, bid);
      event->action = action;
      event->ifid = ifid;
      // The domain's digest is stored on the event for check_digest to compare with the device's.
      event->compat_id = domain.digest;
      event->block_list = std::move(blocks);
      out.push_back(std::move(event));
    }
  }
  return out;
}

}  // namespace revoziz::flashing::event
