#include "revoziz/flashing/event/generic_event.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "revoziz/exceptions.hpp"
#include "revoziz/fw/modes.hpp"
#include "revoziz/fw/package.hpp"
#include "revoziz/flashing/procedure/choose.hpp"
#include "revoziz/flashing/procedure/image.hpp"
#include "revoziz/habi/general_header.hpp"
#include "revoziz/util/logging/logger.hpp"
#include "revoziz/util/logging/module_loggers.hpp"

namespace revoziz::flashing::event {

namespace {

util::logging::Logger& log() {
  static auto& logger = util::logging::module_logger("revoziz.flashing.event");
  return logger;
}

const plan::Offer& offer_of(const bid::Report& report, const bid::Bid& bid) {
  if (!report.plan || !bid.offer_index || *bid.offer_index >= report.plan->offers.size()) {
    throw builtin::ValueError("No offer associated with event");
  }
  return report.plan->offers[*bid.offer_index];
}

// What the target's flash itself says of the project of the payload.
struct FlashNames {
  // The MCU refused to read its flash (bootloaders of the CC2541, the CC2538 ROM, I/O boards).
  bool unreadable = false;
  // The bootloader header's project for firmware, the project of the plug-in header it points
  // to for a plug-in; none when the flash was read and names none (no header, no valid plug-in)
  // or could not be asked (no reply, a bad reply).
  std::optional<id::Project> project;
};

FlashNames flash_project(Session& session, PayloadType payload) {
  try {
    const fw::BootloaderHeader header = session.read_bootloader_header();
    if (payload == PayloadType::FIRMWARE) return {false, id::Project("SW", header.major_id, header.minor_id)};
    const Bytes raw = session.read_flash(header.plugin_start_addr, habi::GeneralHeader::length);
    return {false, habi::GeneralHeader::parse(raw).get_kvid().project()};
  } catch (const GotNOK& e) {
    log().debug("Flash unreadable: {}", e.what());
    return {true, std::nullopt};
  } catch (const GotFail& e) {
    log().debug("Flash unreadable: {}", e.what());
    return {true, std::nullopt};
  } catch (const CommunicationError& e) {
    log().debug("Flash header unreadable: {}", e.what());
  } catch (const InvalidFormatError& e) {
    log().debug("Flash header unreadable: {}", e.what());
  } catch (const builtin::ValueError& e) {
    log().debug("Flash header unreadable: {}", e.what());
  }
  return {};
}

}  // namespace

Bytes get_raw_data(const bid::Report& report, const bid::Bid& bid) {
  const plan::Offer& offer = offer_of(report, bid);
  if (offer.path == report.plan->path) return fw::read_korvant_file(report.plan->path);
  return *fw::get_bytestream(report.plan->path, offer.path.generic_string());
}

GenericEvent::GenericEvent(bid::Report report_, bid::Bid bid_) : BaseEvent(std::move(report_), std::move(bid_)) {}

std::shared_ptr<GenericEvent> GenericEvent::from_report(bid::Report report, bid::Bid bid, Behaviours behaviours,
                                                        Overrides overrides_available) {
  auto event = std::make_shared<GenericEvent>(std::move(report), std::move(bid));
  event->behaviours = std::move(behaviours);
  event->overrides_available = overrides_available;
  return event;
}

DeviceStatus GenericEvent::get_device_status(Session& session) {
  try {
    session.set_target_mcu(_get_mcu_ordinal());
    // Asked, not cached: an MCU behind the main one has a session entry from the enumeration
    // alone, which says "not in bootloader" before anyone asked it.
    return session.is_in_bootloader(true) ? DeviceStatus::IN_BOOTLOADER : DeviceStatus::NORMAL;
  } catch (const GotNoReply&) {
    return DeviceStatus::NO_REPLY;
  }
}

WriteDecision GenericEvent::should_write(Session& session) {
  dev_status = get_device_status(session);
  const std::optional<PayloadType> payload =
      _get_offer() ? std::optional<PayloadType>(get_payload_type()) : std::nullopt;
  WriteDecision decision =
      would_write(dev_status, dev_swinfo.has_value(), bid ? &*bid : nullptr, payload, overrides_available);
  const bool rescue = dev_status == DeviceStatus::IN_BOOTLOADER || !dev_swinfo;
  if (!decision.write || !rescue || (*payload != PayloadType::FIRMWARE && *payload != PayloadType::HABI_PLUGIN)) {
    return decision;
  }
  // A rescue writes into an MCU whose running software says nothing: the project its flash
  // names stands in, so that a file for another device is never written unasked. A bootloader
  // that refuses to read its flash tells nothing; the plan has screened the MCU's type.
  const FlashNames names = flash_project(session, *payload);
  if (names.unreadable) return decision;
  const std::optional<id::Project>& project = names.project;
  const auto& allowed = _get_offer()->kvid_allowlist;
  if (project && std::any_of(allowed.begin(), allowed.end(),
                             [&](const id::KVID& k) { return k.project() == *project; })) {
    return decision;
  }
  if (overrides_available.contains(Override::INCOMPATIBLE)) return {true, {Override::INCOMPATIBLE}};
  log().info("Not writing {}: the flash of MCU {} names {}, not the file's project.", str(), _get_mcu_ordinal(),
             project ? project->str() : std::string("no project"));
  return {};
}

namespace {

procedure::Procedure chosen_procedure(const GenericEvent& e, Session& session) {
  const auto* facts = session.pstate().mcu.find(e._get_mcu_ordinal());
  return procedure::choose_procedure(e.dev_swinfo, e._get_file_kvid(), e.get_payload_type(),
                                     facts ? facts->mcu_type : 0, session.pstate().version);
}

procedure::WriteOptions write_options(const GenericEvent& e, const fw::FlatImage& image) {
  procedure::WriteOptions options;
  if (e.get_payload_type() == PayloadType::FIRMWARE) {
    options.flash_bl = e.behaviours.contains(Behaviour::FLASH_BOOTLOADER);
    options.copy_pd = !e.behaviours.contains(Behaviour::ERASE_PRODDATA);
  } else {
    options.flash_bl = false;
    options.copy_pd = true;
  }
  options.offset = static_cast<std::int64_t>(image.start_address);
  return options;
}

}  // namespace

const fw::FlatImage& GenericEvent::image() {
  if (!image_) {
    image_ = procedure::make_binary_offset(get_raw_data(report, *bid));
    log().debug("Prepared payload data from {:08X} in {}.", image_->start_address, _get_path()->string());
  }
  return *image_;
}

void GenericEvent::read_payload() {
  if (action == Action::WRITE) image();
}

void GenericEvent::check(Session& session, bool bootloader_too) {
  if (action != Action::WRITE) return;
  const fw::FlatImage& decoded = image();
  // A target that now would not be written is told so by execute.
  if (!should_write(session).write) return;
  session.set_target_mcu(_get_mcu_ordinal());
  const procedure::Procedure chosen = chosen_procedure(*this, session);
  log().debug("Checking the write of {} by \u201c{}\u201d.", str(), chosen.name);
  chosen.check(session, decoded.data, write_options(*this, decoded),
               bootloader_too ? procedure::CheckDepth::BOOTLOADER : procedure::CheckDepth::FIRMWARE);
}

bool GenericEvent::execute(AreaProgress& progress, Session& session) {
  if (action != Action::WRITE) {
    log().error("Cannot execute write: Not requested.");
    return false;
  }
  const int ordinal = _get_mcu_ordinal();
  if (!should_write(session).write) {
    log().warning("Cannot execute write to MCU {}: Device state changed after scheduling.", ordinal);
    return false;
  }
  session.set_target_mcu(ordinal);
  const PayloadType payload = get_payload_type();
  const int bus_version = session.pstate().version;
  const procedure::Procedure chosen = chosen_procedure(*this, session);
  const fw::FlatImage& decoded = image();
  log().debug("Running procedure \u201c{}\u201d.", chosen.name);

  bool rebooted = false;
  try {
    chosen.run(progress, session, decoded.data, write_options(*this, decoded));
  } catch (const DeviceReboot&) {
    rebooted = true;
  }
  // Assets are written through the running firmware, which stays running.
  if (!rebooted && bus_version == 4 && payload != PayloadType::ASSETS) {
    log().warning("The device didn\u2019t reboot as expected.");
  }

  if (payload == PayloadType::ASSETS) return true;
  if (ordinal == session.pstate().main_addr) return true;
  log().debug("Resetting MCU {} following write.", ordinal);
  session.set_operating_mode(fw::OpMode::RESET);
  return true;
}

std::string GenericEvent::str() const {
  const PayloadType payload = _get_offer() ? get_payload_type() : bid->payload_type;
  return fmt::format("{} to MCU {}", payload_type_to_description(payload), _get_mcu_ordinal());
}

}  // namespace revoziz::flashing::event
