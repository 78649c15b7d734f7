// The external flash of a display board as its running firmware serves it over the bus: a
// 16 MiB NOR chip with 4096-byte sectors and 256-byte pages. ZvTxMbDbExtFlashSectorErase
// (0x6605), ZvTxMbDbExtFlashWrite (0x6606), ZvTxMbDbExtFlashRead (0x6607) and
// ZvTxMbDbExtFlashCalcCrc32 (0x662E) act on it; ZvTxMbDbBlobInfoGetIdx (0x662F) reports the
// identity of the asset collection it holds once the collection's marker stands at 0.
// tools/devsim/README.md gives the rules where the protocol is silent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "revoziz/util/bytes.hpp"

namespace devsim {

namespace json_fields {
class Object;
}

using revoziz::Bytes;
using revoziz::ByteView;

// One operation of the external flash, as the firmware carried it out.
struct ExtFlashOp {
  enum class Kind { ERASE, PROGRAM, READ, CRC };
  Kind kind = Kind::PROGRAM;
  std::uint32_t address = 0;
  std::uint32_t length = 0;

  bool operator==(const ExtFlashOp&) const = default;
};

struct ExtFlash {
  static constexpr std::uint32_t SIZE = 16 * 1024 * 1024;
  static constexpr std::uint32_t SECTOR = 4096;
  static constexpr std::uint32_t PAGE = 256;
  static constexpr std::string_view MARKER = "DispDef";

  // How the firmware answers the CRC command: as it should, not at all (a firmware that hangs
  // over it), or NOK (a firmware that lacks it).
  enum class CrcFault { NONE, NO_REPLY, NOK };
  // What a write past the end of a page does: the firmware goes on into the next page, as
  // the command is described; or it wraps to the start of the same page, as a bare NOR page
  // program does.
  enum class PageProgram { CONTINUES, WRAPS };

  // The content from address 0; bytes past its end read as erased, so that a flash costs
  // memory only as far as it was written.
  Bytes content;
  CrcFault crc_fault = CrcFault::NONE;
  PageProgram page_program = PageProgram::CONTINUES;
  // A cell that never takes a program (it stays as erased), so that a write goes wrong.
  std::optional<std::uint32_t> dead_byte;
  std::vector<ExtFlashOp> log;

  // `length` bytes from `address`, inside the flash.
  Bytes read(std::uint32_t address, std::uint32_t length) const;
  void erase(std::uint32_t address, std::uint32_t length);
  // Clears the bits that are 0 in `value` (none at the dead byte).
  void program(std::uint32_t address, std::uint8_t value);
};

// The `ext_flash` object of an MCU in a profile (`bytes` from address 0, `crc_fault`,
// `page_program`, `dead_byte`); std::invalid_argument naming the field.
ExtFlash read_ext_flash(const json_fields::Object& object);

// The ZvTxMbDbBlobInfoGetIdx payload of blob `index`: the 6 bytes after the marker, while the
// marker stands at 0; none otherwise.
std::optional<Bytes> ext_flash_blob_info(const ExtFlash& flash, int index);

}  // namespace devsim
