// The rule that decides whether a planned write may happen.
#pragma once

#include <optional>

#include "revoziz/flashing/bid/bid.hpp"
#include "revoziz/flashing/event/words.hpp"

namespace revoziz::flashing::event {

struct WriteDecision {
  bool write = false;
  // The overrides the decision used: the bid's required ones that were granted.
  Overrides overrides;
  friend bool operator==(const WriteDecision&, const WriteDecision&) = default;
};

// No bid or payload type, or a silent target: no. A target in its bootloader, or whose software
// for the payload is unknown, is a rescue: yes without overrides (assets excepted in the
// bootloader: they need running firmware). Otherwise yes when the bid is actionable with the
// granted overrides.
WriteDecision would_write(DeviceStatus status, bool swinfo_known, const bid::Bid* bid,
                          std::optional<PayloadType> payload_type, Overrides granted);

}  // namespace revoziz::flashing::event
