// The asset collection of a display board, written through its running firmware into the
// board's external flash: aligned sector erases, page writes with the image's marker blanked,
// a check of everything after the marker (the board's CRC, or reading back where the board
// cannot compute one), and the marker "DispDef" last, so that an interrupted write never
// leaves a marked collection behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "revoziz/flashing/procedure/image.hpp"

namespace revoziz::flashing::procedure {

inline constexpr std::size_t BLOB_PACKET = 256;
inline constexpr std::uint32_t BLOB_ERASE_BLOCK = 4096;
inline constexpr std::uint32_t BLOB_START = 0;
inline constexpr std::string_view BLOB_MARKER = "DispDef";
// The board computes its CRC over up to the whole flash before it answers.
inline constexpr double BLOB_CRC_TIMEOUT = 10.0;

// Areas: ERASE, BODY, VERIFY (left out for an image that is nothing but its marker), MAGIC.
// An image shorter than the marker is refused (InvalidFormatError) before anything is erased;
// a check that fails raises CRCError before the marker is written. The options are not used.
void blob(AreaProgress& progress, Session& session, const Bytes& image, const WriteOptions& options = {});
// The refusals of blob, without a word to the device (see WriteCheck).
void check_blob(Session& session, const Bytes& image, const WriteOptions& options, CheckDepth depth);

}  // namespace revoziz::flashing::procedure
