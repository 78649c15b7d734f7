// Production-data records: the per-unit record that the factory writes into a device. Every
// integer is little-endian; text fields are kept as bytes, cut at their first zero byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <variant>

#include "revoziz/datamodel/types.hpp"
#include "revoziz/id/kvid.hpp"
#include "revoziz/util/bytes.hpp"

namespace revoziz::prod {

class BaseProductionData {
 public:
  virtual ~BaseProductionData() = default;
  std::uint8_t structure_type() const noexcept { return structure_type_; }
  // Serialises the record; the base has no serialisation (NotImplementedError).
  virtual Bytes pack() const;
  // A one-line description for logs; secrets are left out.
  virtual std::string describe() const = 0;

  friend bool operator==(const BaseProductionData&, const BaseProductionData&) = default;

 protected:
  explicit BaseProductionData(std::uint8_t structure_type) : structure_type_(structure_type) {}
  BaseProductionData(const BaseProductionData&) = default;
  BaseProductionData& operator=(const BaseProductionData&) = default;

 private:
  std::uint8_t structure_type_;
};

class ProductionData0 : public BaseProductionData {
 public:
  static constexpr std::size_t length = 4;
  ProductionData0() : BaseProductionData(0) {}
  // Exactly `length` bytes; InvalidFormatError otherwise.
  static ProductionData0 from_buffer(ByteView raw);
  const std::array<std::uint8_t, 3>& pad() const noexcept { return pad_; }
  // Four zero bytes.
  Bytes pack() const override;
  std::string describe() const override;

  friend bool operator==(const ProductionData0&, const ProductionData0&) = default;

 private:
  std::array<std::uint8_t, 3> pad_{};
};

class ProductionData2 : public BaseProductionData {
 public:
  static constexpr std::size_t length = 108;
  // "Production data is blank." (ValueError) when every byte of `raw` is the same; else the
  // fields from the front of `raw`, which must hold `length` bytes (InvalidFormatError).
  static ProductionData2 from_buffer(ByteView raw);

  std::uint8_t nurvbus_type1 = 0;
  std::uint8_t nurvbus_type2 = 0;
  Bytes product_id;  // the product's project code as text
  std::uint8_t project_ordinal = 0;  // the product family
  std::uint8_t project_minor = 0;
  std::uint16_t project_major = 0;
  std::uint16_t version_org_prod = 0;
  std::uint16_t version_hw = 0;
  std::uint32_t purchase_order = 0;
  std::uint32_t production_datetime_raw = 0;  // seconds since 1970-01-01 UTC
  // Unique worldwide above 500 000; below, only within the product family.
  std::uint32_t device_id = 0;
  // Not written in all production; the number on the label takes precedence.
  std::uint32_t serial_number = 0;
  Bytes org_sw_name;
  std::uint16_t version_org_sw = 0;
  std::uint16_t temperature = 0;
  Bytes factory;
  Bytes batch_number;
  std::uint8_t humidity = 0;
  std::uint16_t version_test = 0;
  std::uint32_t crc = 0;  // kept, never checked

  ProductionData2() : BaseProductionData(2) {}
  datamodel::UtcTime get_production_datetime() const;
  // product_id parsed as a project code (errors of the parser pass on).
  id::Project get_project() const;
  std::string describe() const override;

  friend bool operator==(const ProductionData2&, const ProductionData2&) = default;
};

// Layout 9. Its crypto_key is a per-unit secret: no description, log line or printed form of
// the record shows it.
class ProductionData9 : public BaseProductionData {
 public:
  static constexpr std::size_t length = 116;
  using CryptoKey = std::array<std::uint8_t, 32>;
  // Exactly `length` bytes; InvalidFormatError otherwise.
  static ProductionData9 from_buffer(ByteView raw);

  ProductionData9() : BaseProductionData(9) {}
  ProductionData9(const ProductionData9&) = default;
  ProductionData9& operator=(const ProductionData9&) = default;
  ~ProductionData9() override;

  std::uint8_t pad = 0;
  std::array<std::uint8_t, 6> ble_addr{};
  std::uint32_t id_number = 0;
  std::uint16_t hw_version = 0;
  std::uint16_t hw_variant = 0;
  std::array<std::uint8_t, 64> calibration_data{};
  std::uint32_t crc = 0;  // kept, never checked

  const CryptoKey& crypto_key() const noexcept { return crypto_key_; }
  void set_crypto_key(const CryptoKey& key) noexcept { crypto_key_ = key; }

  Bytes pack() const override;
  std::string describe() const override;

  friend bool operator==(const ProductionData9&, const ProductionData9&) = default;

 private:
  CryptoKey crypto_key_{};
};

using ProductionData = std::variant<ProductionData0, ProductionData2, ProductionData9>;

// The record at the start of `data`, by its first byte: 0, 2 or 9 read the first 4, 108 or 116
// bytes. InvalidFormatError: "The production data type {n} isn’t implemented." for another
// type below 10, "Unknown format of production data." for 10 or more, and a message naming the
// lengths when `data` is shorter than its record (or empty).
ProductionData production_data_from_bytes(ByteView data);
const BaseProductionData& as_base(const ProductionData& record) noexcept;

// Printed forms (for test output and logs) are the descriptions.
std::ostream& operator<<(std::ostream& os, const BaseProductionData& record);

}  // namespace revoziz::prod
