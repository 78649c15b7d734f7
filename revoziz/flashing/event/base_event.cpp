/*
 * Holds the behaviour shared by all events. It finds the offer that the event's bid points to in
 * the report's plan and derives from it the payload type, file path, KVID and MCU ordinal. When
 * the bid or offer is missing, each of these throws ValueError or returns empty, and _get_offer is
 * the single lookup they all go through. The describing methods turn the event's status, action
 * and overrides into display text.
 */
#include "revoziz/flashing/event/base_event.hpp"

#include "revoziz/exceptions.hpp"

namespace revoziz::flashing::event {

BaseEvent::BaseEvent(bid::Report report_, std::optional<bid::Bid> bid_)
    : report(std::move(report_)), bid(std::move(bid_)) {}

PayloadType BaseEvent::get_payload_type() const {
  const plan::Offer* offer = _get_offer();
  if (offer == nullptr) throw builtin::ValueError("No offer associated with event");
  return offer->payload_type;
}

void BaseEvent::read_payload() {}

void BaseEvent::check(Session&, bool) {}

bool BaseEvent::target_not_replying() const { return dev_status == DeviceStatus::NO_REPLY; }

bool BaseEvent::target_in_bootloader() const { return dev_status == DeviceStatus::IN_BOOTLOADER; }

std::string BaseEvent::characterize_offer() const {
  if (_get_offer() == nullptr) return "—";
  return _get_file_kvid().str();
}

std::optional<PayloadType> BaseEvent::described_payload_type() const { return get_payload_type(); }

std::string BaseEvent::characterize_action(Overrides muted, bool verbose) const {
  // The payload type is only asked for when there is an action, so an event without an offer and
  // without an action is described without throwing.
  const std::optional<PayloadType> payload =
      action == Action::NONE ? std::nullopt : described_payload_type();
  // Muted overrides are taken out of the applied ones before the words are built.
  return capitalized(
      describe_action(dev_status, action, payload, except(overrides_applied, muted), behaviours, verbose));
}

std::optional<std::filesystem::path> BaseEvent::_get_path() const {
  const plan::Offer* offer = _get_offer();
  if (offer == nullptr) return std::nullopt;
  return offer->path;
}

id::KVID BaseEvent::_get_file_kvid() const {
  const plan::Offer* offer = _get_offer();
  if (offer == nullptr) throw builtin::ValueError("No KVID associated with event");
  return offer->get_kvid();
}

const plan::Offer* BaseEvent::_get_offer() const {
  if (!bid || !bid->offer_index || !report.plan) return nullptr;
  // An offer index past the end of the plan's offers yields null instead of reaching outside the
  // vector.
  if (*bid->offer_index >= report.plan->offers.size()) return nullptr;
  return &report.plan->offers[*bid->offer_index];
}

int BaseEvent::_get_mcu_ordinal() const {
  if (!bid) throw builtin::ValueError("No MCU associated with event");
  return bid->mcu_ordinal;
}

std::string capitalized(std::string text) {
  // Only an ASCII lower-case first letter is raised; an empty string or any other first character
  // comes back unchanged.
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text;
}

}  // namespace revoziz::flashing::event
