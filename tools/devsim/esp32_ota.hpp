// An ESP32-C3's over-the-air update as its running firmware takes it: ESP32_OTA_BEGIN (0x0821)
// erases the update partition for an image of the given size, taking seconds (announced with
// pre-results of mode 0 on a bus-4 device), ESP32_OTA_WRITE_WITH_OFFSET (0x0822) programs bytes
// inside that size, ESP32_OTA_END (0x0823) checks the image and makes it the one to boot; the
// MCU's next reset starts it and the MCU then reports the identity that `images` gives for the
// image's SHA-256. Faults: a lost reply after a BEGIN or WRITE that was carried out, END
// refusing. tools/devsim/README.md tells every choice.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "revoziz/util/bytes.hpp"
#include "tools/devsim/version.hpp"

namespace devsim {

using revoziz::Bytes;

struct McuData;
namespace json_fields {
class Object;
}

// END's statuses besides 0 (those of the ESP-IDF update calls).
inline constexpr std::int32_t ESP32_OTA_NOT_BEGUN = 0x0105;        // ESP_ERR_NOT_FOUND
inline constexpr std::int32_t ESP32_OTA_VALIDATE_FAILED = 0x1503;  // ESP_ERR_OTA_VALIDATE_FAILED

// One command as the firmware took it.
struct Esp32OtaStep {
  enum class Kind { BEGIN, WRITE, END };
  Kind kind = Kind::WRITE;
  std::uint32_t offset = 0;  // WRITE
  std::uint32_t length = 0;  // BEGIN: the image size; WRITE: the bytes
  std::int32_t status = 0;   // END

  bool operator==(const Esp32OtaStep&) const = default;
};

struct Esp32Ota {
  // How the firmware behaves.
  std::uint32_t partition_size = 0x1E0000;  // the largest image BEGIN accepts
  double erase_seconds_per_64k = 0.25;      // BEGIN's erase, per started 64 KiB of the image size
  bool announce = true;                     // pre-results during the erase, on a bus-4 device
  // Identities by the lower-case hexadecimal SHA-256 of a booted image (none listed: the MCU
  // reports no version); an empty table leaves the identity as it was.
  std::map<std::string, Version> images;
  // Faults, counted from 1: the Nth BEGIN or WRITE is carried out and its reply lost.
  int lose_begin_reply = 0;
  int lose_write_reply = 0;
  std::optional<std::int32_t> end_status;  // END answers this in place of 0

  // What the firmware holds.
  std::optional<std::uint32_t> size;  // of the update in progress
  Bytes partition;                    // the update partition's first `size` bytes
  std::vector<bool> written;          // which of them a WRITE programmed
  bool ended = false;                 // END succeeded; a repeated END answers 0 again
  std::optional<Bytes> next_boot;     // the image END accepted, started by the next reset
  std::optional<Bytes> running;       // the image started by the last reset

  // What the computer asked for.
  std::vector<Esp32OtaStep> steps;
  int begins = 0;
  int writes = 0;
};

// Called with the MCU side's lock held at every reset of an MCU: starts the image that END
// accepted, and abandons an update in progress.
void restart_esp32(McuData& data);

// The `esp32_ota` key of an MCU in a profile; `version` reads one identity of `images`.
Esp32Ota read_esp32_ota(const json_fields::Object& object,
                        const std::function<Version(const json_fields::Object&)>& version);

// Lower-case hexadecimal SHA-256.
std::string sha256_hex(revoziz::ByteView data);

}  // namespace devsim
