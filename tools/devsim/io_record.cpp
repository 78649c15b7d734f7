/*
 * Works out where an I/O board's firmware keeps its configuration record and how many calibration
 * values it holds, then reads the record's id from a flash image, checking its CRC first.
 */
#include "tools/devsim/io_record.hpp"

namespace devsim {

std::optional<std::size_t> io_calibration_values(int project_major, int project_minor) {
  if (project_major != 745) return std::nullopt;
  switch (project_minor) {
    case 6:
    case 26: return 10;
    case 7:
    case 27: return 16;
    default: return std::nullopt;
  }
}

std::uint32_t io_record_address(int version_major, int version_pre) {
  // A final release (pre 0) counts as later than every pre-release of its major.
  const bool wide = version_major > 5 || (version_major == 5 && (version_pre == 0 || version_pre >= 5));
  return wide ? IO_RECORD_X8 : IO_RECORD_X4;
}

int io_record_id(const FlashGeometry& geometry, ByteView flash, std::uint32_t address, std::size_t values) {
  // Id, values and two CRC bytes: 10 values give 13 bytes.
  const std::size_t length = 1 + values + 2;
  // Tests are ordered so the subtractions cannot wrap; a record outside the image reads as 0.
  if (address < geometry.base || address - geometry.base > flash.size() ||
      flash.size() - (address - geometry.base) < length) {
    return 0;
  }
  const ByteView record = flash.subspan(address - geometry.base, length);
  const std::uint32_t crc = gd_crc32(record.first(1 + values));
  // The low two bytes of the CRC-32 over id and values, stored low byte first.
  if (record[1 + values] != (crc & 0xFF) || record[2 + values] != ((crc >> 8) & 0xFF)) return 0;
  return record[0];
}

}  // namespace devsim
