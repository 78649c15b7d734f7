// The ESP32-C3, written by its own running firmware as an over-the-air update: BEGIN with the
// image size (the firmware erases its update partition), every packet at its offset, END (the
// firmware checks the image and makes its partition the boot partition; the new image runs
// from the MCU's next reset).
#pragma once

#include "revoziz/flashing/procedure/image.hpp"

namespace revoziz::flashing::procedure {

// Time-out of BEGIN, WRITE and END. Each may wait for an erase of the whole update partition
// (BEGIN erases it; a firmware that erases as it goes does so in WRITE; END reads it all back):
// up to 1.875 MiB of the FN4's 4 MiB, 30 blocks of 64 KiB at a typical 0.25 s and at worst
// about 1 s each. The session's 0.3 s and the catalogue's 2 s would give up in the middle of
// the erase, and their retries would take the late reply of one attempt for the next one's.
inline constexpr double ESP32_OTA_TIMEOUT = 30.0;

// Areas: BODY (every packet of the catalogue's block size, blank ones too), VERIFY (END). Ends
// with DeviceReboot "ESP32 OTA flashing completed; rebooting device." (no last reply): the
// caller resets the MCU. Each command is retried on its own, a WRITE with its own packet at its
// own offset: no retry sends BEGIN again once a packet went out, so none restarts the update
// half-way. A status other than 0 from END: FailedCommandResponseError "Failed to update ESP32
// firmware."; an empty image, or one beyond the 32-bit size field: InvalidFormatError before
// anything is sent.
void esp32(AreaProgress& progress, Session& session, const Bytes& image, const WriteOptions& options = {});
// The refusals of esp32, with a query of the MCU's type alone (see WriteCheck).
void check_esp32(Session& session, const Bytes& image, const WriteOptions& options, CheckDepth depth);

}  // namespace revoziz::flashing::procedure
