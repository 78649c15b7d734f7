// Reader of firmware images: Intel HEX and Motorola S-record text, or raw bytes.
//
// Text images become one flat image from the lowest to the highest written address, gaps filled
// with 0xFF. Input is untrusted: every record is checked (syntax, length, checksum) and the span
// of the image is bounded before anything is allocated.
#pragma once

#include <cstdint>
#include <filesystem>

#include "revoziz/util/bytes.hpp"

namespace revoziz::fw {

struct FlatImage {
  Bytes data;
  std::uint64_t start_address = 0;  // address of data[0]

  bool operator==(const FlatImage&) const = default;
};

enum class ImageFormat { INTEL_HEX, SRECORD, RAW };

// Largest span (highest end minus lowest address) accepted from a text image. Flash of the
// largest supported MCU is 512 KiB; this leaves generous room without letting two far-apart
// records make the reader allocate gigabytes.
inline constexpr std::uint64_t MAX_IMAGE_SPAN = 64ull * 1024 * 1024;

// Intel HEX when the first line (after a UTF-8 byte-order mark and blanks) is ASCII text whose
// first character is ':', S-record when it is 'S' followed by a digit, else raw. A text image
// that holds other bytes further on is then refused by its reader.
ImageFormat detect_image_format(ByteView data) noexcept;

// Both readers skip a leading UTF-8 byte-order mark.
// Records 00 (data), 01 (end of file), 02 (extended segment address) and 04 (extended linear
// address); 03 and 05 (start addresses) are ignored. InvalidFormatError on any bad record.
FlatImage read_intel_hex(ByteView text, std::uint64_t max_span = MAX_IMAGE_SPAN);

// Records S1, S2, S3 (data); S0, S5, S6 are checked and ignored; S7, S8, S9 end the data.
FlatImage read_srecord(ByteView text, std::uint64_t max_span = MAX_IMAGE_SPAN);

// By detect_image_format: text is parsed, other bytes are a raw image at address 0.
FlatImage read_image(ByteView data, std::uint64_t max_span = MAX_IMAGE_SPAN);

// Reads a file (within the archive size cap, read_plain_file) and hands it to read_image;
// FileNotFoundError or OSError when it cannot be read, InvalidFileError over the cap.
FlatImage read_image_file(const std::filesystem::path& path,
                          std::uint64_t max_span = MAX_IMAGE_SPAN);

}  // namespace revoziz::fw
