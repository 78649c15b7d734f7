/*
 * The checks run in a fixed order and the first match decides, so a silent target refuses even a
 * rescue, and unknown software is written before actionability is asked.
 */
#include "revoziz/flashing/event/decision.hpp"

namespace revoziz::flashing::event {

WriteDecision would_write(DeviceStatus status, bool swinfo_known, const bid::Bid* bid,
                          std::optional<PayloadType> payload_type, Overrides granted) {
  if (bid == nullptr || !payload_type) return {};
  if (status == DeviceStatus::NO_REPLY) return {};
  if (status == DeviceStatus::IN_BOOTLOADER) return {*payload_type != PayloadType::ASSETS, {}};
  if (!swinfo_known) return {true, {}};
  if (!bid->is_actionable(granted)) return {};
  Overrides used;
  // Example: required overrides {A, B} with {B, C} granted yield {B}.
  for (const Override o : bid->overrides_required()) {
    if (granted.contains(o)) used.add(o);
  }
  return {true, used};
}

}  // namespace revoziz::flashing::event
