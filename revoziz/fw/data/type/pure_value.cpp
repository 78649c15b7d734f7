/*
 * Turns pure values into text. An Integer becomes an optional minus before its decimal magnitude.
 * A real is first written by std::to_chars in its shortest round-trip scientific form, and then
 * its digits are laid out again. to_text picks the path by the variant's alternative.
 */
#include "revoziz/fw/data/type/pure_value.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

namespace revoziz::fw::data::type {

std::string Integer::str() const {
  return negative_ ? fmt::format("-{}", magnitude_) : fmt::format("{}", magnitude_);
}

std::string real_text(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Shortest digits that read back as the same double, then laid out in fixed notation for
  // decimal exponents from -4 to 15 and in scientific notation otherwise.
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  const auto e = sci.find('e');
  // The sign and decimal point are stripped so only significant digits remain: 1234.5 gives
  // "1.2345e+03", exponent 3, digits 12345.
  const int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());
  std::string_view mantissa = sci.substr(0, e);
  std::string sign;
  if (!mantissa.empty() && mantissa.front() == '-') {
    sign = "-";
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits += c;
  }
  if (exponent < -4 || exponent >= 16) {
    std::string out = sign + digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    return out + fmt::format("e{}{:02}", exponent < 0 ? '-' : '+', std::abs(exponent));
  }
  // Negative exponents get -exponent-1 leading zeros: 0.005 is 5e-03, giving "0.005".
  if (exponent < 0) {
    return sign + "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
  }
  const auto int_len = static_cast<std::size_t>(exponent) + 1;
  // Short digits are zero-filled and given ".0" so the text still reads as a real (100.0: digits
  // 1, int_len 3). Longer digits get the point after int_len digits (1234.5).
  if (digits.size() <= int_len) {
    return sign + digits + std::string(int_len - digits.size(), '0') + ".0";
  }
  return sign + digits.substr(0, int_len) + "." + digits.substr(int_len);
}

std::string to_text(const PureValue& value) {
  if (const auto* i = std::get_if<Integer>(&value)) return i->str();
  return real_text(std::get<double>(value));
}

}  // namespace revoziz::fw::data::type
