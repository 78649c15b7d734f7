// Writing firmware, assets or a plug-in to one MCU, and reading the bytes an offer holds.
#pragma once

#include <memory>

#include "revoziz/flashing/event/base_event.hpp"
#include "revoziz/flashing/event/decision.hpp"
#include "revoziz/fw/image_reader.hpp"
#include "revoziz/util/bytes.hpp"

namespace revoziz::flashing::event {

// The bytes of the offer `bid` points to: the plan's own file as a plain device file (its first
// ZIP member when it is an archive, one nested level unwrapped), else the archive member's.
Bytes get_raw_data(const bid::Report& report, const bid::Bid& bid);

// Firmware, assets or a plug-in for one MCU; never settings.
class GenericEvent : public BaseEvent {
 public:
  GenericEvent(bid::Report report, bid::Bid bid);

  static std::shared_ptr<GenericEvent> from_report(bid::Report report, bid::Bid bid,
                                                   Behaviours behaviours = {},
                                                   Overrides overrides_available = {});

  // Selects the target MCU and asks it whether it runs its bootloader (a handshake: the
  // session's entry of an MCU behind the main one may be an enumeration's default).
  DeviceStatus get_device_status(Session& session);
  // Stores the target's status on the event and decides with it (would_write). A rescue of
  // firmware or a plug-in (target in its bootloader, or its identity unknown) whose flash can be
  // read also needs the project that the flash header names to be one the offer allows, or
  // INCOMPATIBLE granted (then the decision uses it); where the MCU refuses to read its flash,
  // the rescue rule alone decides.
  WriteDecision should_write(Session& session);
  // For a WRITE: reads and decodes the offer's bytes, kept for check and execute.
  void read_payload() override;
  // For a WRITE: reads the payload and, when the target would be written, runs the chosen
  // procedure's check; with `bootloader_too` that check looks into the bootloader of an MCU
  // whose limits only its bootloader tells.
  void check(Session& session, bool bootloader_too) override;
  bool execute(AreaProgress& progress, Session& session) override;

  // "firmware to MCU 2".
  std::string str() const;

 private:
  // The offer's decoded image, read once.
  const fw::FlatImage& image();

  std::optional<fw::FlatImage> image_;
};

}  // namespace revoziz::flashing::event
