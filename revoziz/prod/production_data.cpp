/*
 * Decodes the factory's production records from little-endian bytes into one of three layouts
 * chosen by the first byte, and serialises and describes them. production_data_from_bytes checks
 * the type byte and the minimum length, then hands exactly the record's bytes to that layout's
 * from_buffer. from_buffer confirms the layout byte and reads the fields in order with a
 * LittleEndianReader. Layout 9 packs its fields back into bytes, layout 0 packs as zeros, and
 * layout 2 throws.
 */
#include "revoziz/prod/production_data.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <ostream>
#include <string_view>

#include "revoziz/exceptions.hpp"
#include "revoziz/util/le_reader.hpp"

namespace revoziz::prod {

namespace {

// With exact false only a shortfall fails, so a 120-byte buffer passes for layout 9 (116 bytes);
// with exact true a 5-byte buffer for layout 0 fails with "takes 4 bytes; 5 were given".
void require_length(ByteView raw, std::size_t length, int type, bool exact) {
  if (raw.size() < length || (exact && raw.size() != length))
    throw InvalidFormatError(fmt::format(
        "Production data of type {} takes {} bytes; {} were given.", type, length, raw.size()));
}

// The first byte names the layout; a record of another layout is not read as this one.
void read_layout(util::LittleEndianReader& r, std::uint8_t layout) {
  // The type byte is consumed here, so the following field reads start at offset 1.
  const std::uint8_t first = r.u8();
  if (first != layout)
    throw InvalidFormatError(fmt::format(
        "Production data of type {} cannot start with type byte {}.", layout, first));
}

std::string_view as_text(const Bytes& b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

}  // namespace

Bytes BaseProductionData::pack() const {
  // Layouts without an override, such as layout 2, end here; the message names the type byte.
  throw builtin::NotImplementedError(
      fmt::format("Production data of type {} cannot be packed.", structure_type_));
}

ProductionData0 ProductionData0::from_buffer(ByteView raw) {
  require_length(raw, length, 0, true);
  util::LittleEndianReader r(raw);
  read_layout(r, 0);
  ProductionData0 record;
  record.pad_ = r.raw<3>();
  return record;
}

Bytes ProductionData0::pack() const { return Bytes(length, 0); }

std::string ProductionData0::describe() const { return "ProductionData0()"; }

ProductionData2 ProductionData2::from_buffer(ByteView raw) {
  // adjacent_find with not_equal_to finds no differing neighbours when every byte is equal, and
  // also for an empty or one-byte buffer, so those raise the blank error before the length check.
  if (std::adjacent_find(raw.begin(), raw.end(), std::not_equal_to<>()) == raw.end())
    throw builtin::ValueError("Production data is blank.");
  require_length(raw, length, 2, false);
  util::LittleEndianReader r(raw);
  read_layout(r, 2);
  ProductionData2 p;
  // The widths read add up to length: 1 type byte, 2 bus bytes, 17 for product_id, 4 of project, 4
  // of versions, 16 of u32 fields, 18, 4, 18, 17, 1, 2 and a 4-byte crc give 108.
  p.nurvbus_type1 = r.u8();
  p.nurvbus_type2 = r.u8();
  p.product_id = r.until_null(17);
  p.project_ordinal = r.u8();
  p.project_minor = r.u8();
  p.project_major = r.u16();
  p.version_org_prod = r.u16();
  p.version_hw = r.u16();
  p.purchase_order = r.u32();
  p.production_datetime_raw = r.u32();
  p.device_id = r.u32();
  p.serial_number = r.u32();
  p.org_sw_name = r.until_null(18);
  p.version_org_sw = r.u16();
  p.temperature = r.u16();
  p.factory = r.until_null(18);
  p.batch_number = r.until_null(17);
  p.humidity = r.u8();
  p.version_test = r.u16();
  p.crc = r.u32();
  return p;
}

datamodel::UtcTime ProductionData2::get_production_datetime() const {
  // Re-encodes the raw count as four bytes with the datamodel's u32 type, so that the datamodel's
  // utctime type does the decoding.
  const Bytes raw = datamodel::u32.pack(std::int64_t{production_datetime_raw});
  return std::get<datamodel::UtcTime>(datamodel::utctime.unpack(raw));
}

id::Project ProductionData2::get_project() const { return id::Project::from_str(as_text(product_id)); }

std::string ProductionData2::describe() const {
  return fmt::format(
      "ProductionData2(product_id={:?}, project={}-{}-{}, device_id={}, serial_number={}, "
      "version_hw={}, production_datetime_raw={})",
      std::string(as_text(product_id)), project_major, project_minor, project_ordinal, device_id,
      serial_number, version_hw, production_datetime_raw);
}

ProductionData9::~ProductionData9() {
  // Do not leave the secret behind in freed memory.
  volatile std::uint8_t* p = crypto_key_.data();
  // The stores go through a volatile pointer so the compiler may not drop them as dead writes when
  // the object ends.
  for (std::size_t i = 0; i < crypto_key_.size(); ++i) p[i] = 0;
}

ProductionData9 ProductionData9::from_buffer(ByteView raw) {
  require_length(raw, length, 9, true);
  util::LittleEndianReader r(raw);
  read_layout(r, 9);
  ProductionData9 p;
  // 1 type byte, 1 pad, 6 address bytes, 4+2+2, 32 key bytes, 64 calibration bytes and a 4-byte
  // crc make 116.
  p.pad = r.u8();
  p.ble_addr = r.raw<6>();
  p.id_number = r.u32();
  p.hw_version = r.u16();
  p.hw_variant = r.u16();
  p.crypto_key_ = r.raw<32>();
  p.calibration_data = r.raw<64>();
  p.crc = r.u32();
  return p;
}

Bytes ProductionData9::pack() const {
  util::LittleEndianWriter out;
  out.u8(structure_type())
      .u8(pad)
      .raw(ble_addr)
      .u32(id_number)
      .u16(hw_version)
      .u16(hw_variant)
      .raw(crypto_key_)
      .raw(calibration_data)
      .u32(crc);
  // Moved, not copied, so that no second copy of the key is left in freed memory.
  return std::move(out).bytes();
}

std::string ProductionData9::describe() const {
  // ble_addr prints each byte as two upper-case hex digits, joined by colons.
  return fmt::format("ProductionData9(ble_addr={:02X}, id_number={}, hw_version={}, "
                     "hw_variant={}, crypto_key=<hidden>)",
                     fmt::join(ble_addr, ":"), id_number, hw_version, hw_variant);
}

ProductionData production_data_from_bytes(ByteView data) {
  if (data.empty()) throw InvalidFormatError("Production data is empty.");
  const std::uint8_t type = data[0];
  switch (type) {
    case 0:
      // The length is checked before slicing, since first() needs that many bytes; the slice then
      // meets from_buffer's exact-length rule even when trailing bytes follow.
      require_length(data, ProductionData0::length, 0, false);
      return ProductionData0::from_buffer(data.first(ProductionData0::length));
    case 2:
      require_length(data, ProductionData2::length, 2, false);
      return ProductionData2::from_buffer(data.first(ProductionData2::length));
    case 9:
      require_length(data, ProductionData9::length, 9, false);
      return ProductionData9::from_buffer(data.first(ProductionData9::length));
    default:
      // Types 1 and 3 to 8 are reported as unimplemented; 10 and above as unknown.
      if (type < 10)
        throw InvalidFormatError(
            fmt::format("The production data type {} isn\u2019t implemented.", type));
      throw InvalidFormatError("Unknown format of production data.");
  }
}

const BaseProductionData& as_base(const ProductionData& record) noexcept {
  // The returned reference points into record, so it is valid only while record lives and holds
  // the same alternative.
  return std::visit([](const auto& r) -> const BaseProductionData& { return r; }, record);
}

std::ostream& operator<<(std::ostream& os, const BaseProductionData& record) {
  return os << record.describe();
}

}  // namespace revoziz::prod
