/*
 * Renders device-log data as text: bytes as upper-case hexadecimal, and a
 * seconds-plus-milliseconds offset from the device-log epoch as a calendar time stamp to the
 * millisecond. Floor division and a day-count-to-date conversion do the calendar work.
 */
#include "revoziz/devlog/format.hpp"

#include <fmt/format.h>

#include "revoziz/exceptions.hpp"

namespace revoziz::devlog {

namespace {

constexpr std::int64_t MS_PER_DAY = 86'400'000;
// Days from 1970-01-01 to the device-log epoch 2000-01-01.
constexpr std::int64_t EPOCH_DAYS = 10'957;

// Rounds towards minus infinity, unlike C++ division, which truncates. For example, floor_div(-1,
// 86'400'000) is -1, not 0, so a moment before midnight falls on the previous day.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Proleptic Gregorian date of a day count since 1970-01-01.
Civil civil_from_days(std::int64_t z) {
  // Moves the day origin to a 1 March, so each year counted below starts in March and any leap day
  // is its last day. An era is a 400-year cycle of 146'097 days.
  z += 719'468;
  const std::int64_t era = floor_div(z, 146'097);
  const std::int64_t doe = z - era * 146'097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  // mp counts months from March: 0 to 9 are March to December, and 10 and 11 are January and
  // February. Those two months belong to the next civil year, so the year gets one more when month
  // <= 2.
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

}  // namespace

std::string get_digest(ByteView bytes) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out += HEX[b >> 4];
    out += HEX[b & 0x0F];
  }
  return out;
}

std::string format_timestamp(std::int64_t seconds, std::int64_t milliseconds) {
  std::int64_t total = 0;
  if (__builtin_mul_overflow(seconds, std::int64_t{1000}, &total) ||
      __builtin_add_overflow(total, milliseconds, &total))
    throw builtin::ValueError("Device-log time stamp out of range.");
  const std::int64_t days = floor_div(total, MS_PER_DAY);
  // in_day is always 0 to 86'399'999 because days was floored. For example, total -1 gives days -1
  // and in_day 86'399'999, which is 1999-12-31 23:59:59.999.
  const std::int64_t in_day = total - days * MS_PER_DAY;
  // Keep the day count far from overflow before the calendar arithmetic.
  if (days < -800'000 || days > 3'000'000)
    throw builtin::ValueError("Device-log time stamp out of range.");
  const Civil date = civil_from_days(days + EPOCH_DAYS);
  if (date.year < 0 || date.year > 9999)
    throw builtin::ValueError("Device-log time stamp out of range.");
  const std::int64_t secs = in_day / 1000;
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}", date.year, date.month, date.day,
                     secs / 3600, secs / 60 % 60, secs % 60, in_day % 1000);
}

}  // namespace revoziz::devlog
