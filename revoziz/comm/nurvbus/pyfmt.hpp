// Number formatting as the bus stack's log lines show it.
#pragma once

#include <string>

#include <fmt/format.h>

namespace revoziz::comm::nurvbus {

// A number of seconds in its shortest form, always with a decimal point: 5.0, 0.25.
inline std::string py_float(double value) {
  std::string text = fmt::format("{}", value);
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

}  // namespace revoziz::comm::nurvbus
