// The maker's product families, by the name users see, manifests carry and the bus reports
// as a one-letter code.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "revoziz/util/const_map.hpp"

namespace revoziz::id {

class ProductFamily {
 public:
  enum Value : std::uint8_t {
    YX_TX,
    YX_RX,
    ZV_TX,
    ZV_RX,
    JV_TX,
    JV_RX,
    JV_TX_SMALL,
    JV_RX_SMALL,
    REPEATER,
    KESTRA_TX,
    KESTRA_RX,
    V15_V55_TX,
    V15_V55_RX,
    SYSTEM,
    HAULBOX,
    ZV_IO,
  };
  static constexpr std::size_t COUNT = 16;

  constexpr ProductFamily(Value v) noexcept : value_(v) {}  // NOLINT: members convert freely

  // The member whose text is exactly `text`; with translate_obsolete, the old repeater codes
  // give REPEATER. Throws ProductCodeError otherwise.
  static ProductFamily from_str(std::string_view text, bool translate_obsolete = false);
  // The family of a bus family letter (its ASCII code), or none.
  static std::optional<ProductFamily> from_nurvbus_code(std::uint8_t code) noexcept;

  constexpr Value value() const noexcept { return value_; }
  std::string_view text() const noexcept;
  // The bus family letter; ZV_IO has none.
  std::optional<char> nurvbus_letter() const noexcept;
  // True for the 13 families that are devices.
  bool is_device() const noexcept;

  friend constexpr bool operator==(ProductFamily, ProductFamily) noexcept = default;
  friend bool operator==(ProductFamily f, std::string_view text) noexcept {
    return f.text() == text;
  }

 private:
  Value value_;
};

// The bus family letters, keyed by their ASCII code as the firmware-version reply carries them.
inline constexpr util::ConstMap<std::uint8_t, ProductFamily, 15> NURVBUS_CODE_TO_FAMILY{{{
    {'L', ProductFamily::YX_TX},      {'M', ProductFamily::YX_RX},
    {'A', ProductFamily::ZV_TX},      {'B', ProductFamily::ZV_RX},
    {'C', ProductFamily::JV_TX},      {'D', ProductFamily::JV_RX},
    {'E', ProductFamily::JV_TX_SMALL}, {'F', ProductFamily::JV_RX_SMALL},
    {'G', ProductFamily::REPEATER},   {'H', ProductFamily::KESTRA_TX},
    {'I', ProductFamily::KESTRA_RX},  {'J', ProductFamily::V15_V55_TX},
    {'K', ProductFamily::V15_V55_RX}, {'S', ProductFamily::SYSTEM},
    {'X', ProductFamily::HAULBOX},
}}};

// Old names of the repeater family, accepted only on request.
inline constexpr std::array<std::string_view, 3> OBSOLETE_REPEATER_CODES{"ZV-RE", "JV/ZV-RE",
                                                                         "ZV/JV-RE"};

// Every family but SYSTEM, HAULBOX and ZV_IO.
inline constexpr std::array<ProductFamily, 13> DEVICE_FAMILIES{
    ProductFamily::YX_TX,      ProductFamily::YX_RX,       ProductFamily::ZV_TX,
    ProductFamily::ZV_RX,      ProductFamily::JV_TX,       ProductFamily::JV_RX,
    ProductFamily::JV_TX_SMALL, ProductFamily::JV_RX_SMALL, ProductFamily::REPEATER,
    ProductFamily::KESTRA_TX,  ProductFamily::KESTRA_RX,   ProductFamily::V15_V55_TX,
    ProductFamily::V15_V55_RX};

}  // namespace revoziz::id
