/*
 * Looks up MCU types by id, throwing KeyError with the id in hex when it is absent, and keeps the
 * vendor id in one global guarded by a mutex.
 */
#include "revoziz/specs.hpp"

#include <fmt/format.h>

#include <mutex>

#include "revoziz/exceptions.hpp"

namespace revoziz::specs {

namespace {
std::mutex vid_mutex;
std::optional<std::uint16_t> vid_value;
}  // namespace

const MCUType& mcu_type(int type_id) {
  if (const MCUType* t = find_mcu_type(type_id)) return *t;
  throw builtin::KeyError(fmt::format("No MCU type 0x{:04x} in the catalogue.", type_id));
}

void configure_usb_vid_hestrel(std::optional<std::uint16_t> vid) {
  const std::lock_guard lock(vid_mutex);
  vid_value = vid;
}

std::optional<std::uint16_t> usb_vid_hestrel() {
  const std::lock_guard lock(vid_mutex);
  return vid_value;
}

ScopedUsbVidHestrel::ScopedUsbVidHestrel(std::optional<std::uint16_t> vid)
    : previous_(usb_vid_hestrel()) {
  configure_usb_vid_hestrel(vid);
}

ScopedUsbVidHestrel::~ScopedUsbVidHestrel() { configure_usb_vid_hestrel(previous_); }

}  // namespace revoziz::specs
