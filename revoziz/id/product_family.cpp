/*
 * Maps each product family to its display text and bus letter through one table, ENTRIES, whose
 * row order must match the enumeration. from_str searches that table and then, on request, the old
 * repeater names. from_nurvbus_code uses the header's letter map instead. text and nurvbus_letter
 * guard the table index so out-of-range values do not read past it.
 */
#include "revoziz/id/product_family.hpp"

#include <fmt/format.h>

#include "revoziz/exceptions.hpp"
#include "revoziz/util/text.hpp"

namespace revoziz::id {
namespace {

// One row per family, pairing the text users see with its bus letter.
struct Entry {
  std::string_view text;
  char letter;  // 0: no bus letter
};

// Indexed by ProductFamily::Value.
constexpr std::array<Entry, ProductFamily::COUNT> ENTRIES{{
    {"YX-TX", 'L'},
    {"YX-RX", 'M'},
    {"ZV-TX", 'A'},
    {"ZV-RX", 'B'},
    {"JV-TX", 'C'},
    {"JV-RX", 'D'},
    {"JV-TX-small", 'E'},
    {"JV-RX-small", 'F'},
    {"Repeater", 'G'},
    {"Kestra TX", 'H'},
    {"Kestra RX", 'I'},
    {"V15/V55 TX", 'J'},
    {"V15/V55 RX", 'K'},
    {"System", 'S'},
    {"Haulbox", 'X'},
    {"ZV-IO", 0},
}};

}  // namespace

// The match is exact and case-sensitive, so "yx-tx" or "YX-TX " throws.
ProductFamily ProductFamily::from_str(std::string_view text, bool translate_obsolete) {
  for (std::size_t i = 0; i < ENTRIES.size(); ++i) {
    if (ENTRIES[i].text == text) return ProductFamily(static_cast<Value>(i));
  }
  // Old names are tried only after every current name missed, so "ZV-RE" throws unless
  // translate_obsolete is set.
  if (translate_obsolete) {
    for (auto code : OBSOLETE_REPEATER_CODES) {
      if (code == text) return REPEATER;
    }
  }
  throw ProductCodeError(
      fmt::format("Not a known product family: {}.", util::quoted_literal(text)));
}

std::optional<ProductFamily> ProductFamily::from_nurvbus_code(std::uint8_t code) noexcept {
  if (const auto* family = NURVBUS_CODE_TO_FAMILY.find(code)) return *family;
  return std::nullopt;
}

// A value cast from a number outside the enumeration has neither text nor letter.
std::string_view ProductFamily::text() const noexcept {
  return value_ < COUNT ? ENTRIES[value_].text : std::string_view("?");
}

std::optional<char> ProductFamily::nurvbus_letter() const noexcept {
  // Out-of-range values share ZV_IO's zero, so both give no letter, while REPEATER gives 'G'.
  const char letter = value_ < COUNT ? ENTRIES[value_].letter : 0;
  if (letter == 0) return std::nullopt;
  return letter;
}

bool ProductFamily::is_device() const noexcept {
  // Tests by exclusion, so any other value, even one outside the enumeration, gives true.
  return value_ != SYSTEM && value_ != HAULBOX && value_ != ZV_IO;
}

}  // namespace revoziz::id
