// What every write procedure shares: the one signature, the decoding of image files, the
// preparation that looks the target MCU up in the catalogue, the image's offset in flash, the
// cutting into packets and the Hestbus4 memory read.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "revoziz/comm/nurvbus/session.hpp"
#include "revoziz/flashing/progress.hpp"
#include "revoziz/fw/image_reader.hpp"
#include "revoziz/specs.hpp"
#include "revoziz/util/bytes.hpp"

namespace revoziz::flashing::procedure {

using comm::nurvbus::Session;

// Time-out of the CC2541 writes and the asset commands; attempts of every flash-writing command.
inline constexpr double TIMEOUT = 2.0;
inline constexpr int NUMBER_OF_ATTEMPTS = 5;

struct WriteOptions {
  bool flash_bl = true;  // write the bootloader too
  bool copy_pd = true;   // carry the device's production data over
  std::optional<std::int64_t> offset;  // the image's lowest address
};

// Puts one decoded image into the session's target MCU. Ends with an error, or with
// DeviceReboot when the device announced the reboot the procedure asked for (a normal end).
using WriteProcedure =
    std::function<void(AreaProgress& progress, Session& session, const Bytes& image, const WriteOptions& options)>;

// How far the check of a write looks before anything of an attempt is written.
enum class CheckDepth {
  // What the image, the catalogue, the interfaces and the running firmware tell; the device is
  // left as it is.
  FIRMWARE,
  // That, and what only the MCU's bootloader tells (the packet size it takes): an MCU running
  // its firmware enters its bootloader for the look and is reset back to its firmware.
  BOOTLOADER,
};

// Every refusal (InvalidFormatError, TypeNotIdentified) that the write procedure would raise
// before changing the device, raised without writing anything.
using WriteCheck = std::function<void(Session& session, const Bytes& image, const WriteOptions& options,
                                      CheckDepth depth)>;

// Puts the target MCU into its bootloader and runs `check` there, before anything is erased. A
// refusal (InvalidFormatError) resets an MCU that ran its firmware back to it (its flash is
// untouched), says so in the log, and passes on.
void enter_bootloader_checked(Session& session, const std::function<void()>& check);
// The look of CheckDepth::BOOTLOADER: `check` in the target's bootloader. An MCU that ran its
// firmware is reset back to it on every way out: after the check passed, and after any failure
// of the entry or the check (a refusal, NOK, no reply, a bad reply), which then passes on. A
// reset that fails passes its own failure on instead, and the session's record keeps the MCU
// in its bootloader.
void look_in_bootloader(Session& session, const std::function<void()>& check);

// Intel HEX or S-record text as a flat image from its lowest address; any other bytes are a
// raw image at address 0. Text that claims one of the formats but breaks it is refused
// (InvalidFormatError), never written as raw bytes.
fw::FlatImage make_binary_offset(ByteView raw);

// Asks the target MCU for its type and returns its catalogue entry; TypeNotIdentified "MCU type
// unknown." for a type the catalogue lacks. `packet_max_len`, when given, receives the largest
// packet the MCU announces in the same answer.
const specs::MCUType& prepare(Session& session, std::int64_t* packet_max_len = nullptr);
// The catalogue entry of a type, refused as `prepare` refuses it.
const specs::MCUType& lookup_mcu(int id);

// The image's place in flash, relative to the flash start. No offset counts as 0 unless
// `required`. A raw image (lowest address 0) on an MCU whose flash starts elsewhere lies at the
// flash start. Refused before anything is written (InvalidFormatError): another offset below
// the flash, one inside the bootloader area, and an image that does not end inside the flash.
std::uint64_t relative_offset(const specs::MCUType& mcu, std::optional<std::int64_t> offset,
                              std::size_t image_size, bool required);

// The catalogue facts that a GD32-family write needs; InvalidFormatError when one is missing.
struct FlashFacts {
  std::uint64_t start = 0;
  std::uint64_t size = 0;
  std::uint64_t block = 0;
  std::uint64_t bootloader = 0;
  std::uint64_t magic = 0;
};
FlashFacts flash_facts(const specs::MCUType& mcu);

// InvalidFormatError unless `address` lies on an erase-block boundary of the flash.
void require_aligned(const FlashFacts& flash, std::uint64_t address, std::string_view what);

// The image cut into packets of `size` bytes from offset 0; the last one may be shorter.
std::vector<ByteView> packets(ByteView image, std::size_t size);
// A packet whose every byte is 0xFF needs no programming.
bool is_empty_packet(ByteView packet) noexcept;

// Exactly `size` bytes of the target's memory from `start`, read with MemoryRead in chunks of
// at most `max_packet` bytes, each waited for `timeout` seconds (none: the session's).
Bytes hestbus_read_memory(Session& session, std::uint64_t start, std::size_t size, std::size_t max_packet,
                          std::optional<double> timeout = {});

}  // namespace revoziz::flashing::procedure
