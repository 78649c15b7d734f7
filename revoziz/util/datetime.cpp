/*
 * Parses and formats the ISO 8601 subset described for these functions, and converts wall-clock
 * readings. parse_iso_datetime reads fixed-width fields by position with digits and leaves the
 * calendar checks to make_local_datetime. It turns any error from that call into one message that
 * names the input. local_now and local_to_sys go through the C library's local-time functions, in
 * opposite directions.
 */
#include "revoziz/util/datetime.hpp"

#include <ctime>

#include <fmt/format.h>

#include "revoziz/exceptions.hpp"

namespace revoziz::util {

namespace {

using namespace std::chrono;

[[noreturn]] void invalid(std::string_view text) {
  // Only the first 60 characters of the input go into the message, so an oversized input does not
  // bloat it.
  throw builtin::ValueError(
      fmt::format("Invalid isoformat string: '{}'", text.substr(0, std::min<std::size_t>(text.size(), 60))));
}

// Exactly n decimal digits at pos, or none.
std::optional<unsigned> digits(std::string_view s, std::size_t pos, std::size_t n) {
  // This check also bounds later indexing: once a field has been read, every separator position
  // before it lies inside the text.
  if (pos + n > s.size()) return std::nullopt;
  unsigned v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(s[i] - '0');
  }
  return v;
}

}  // namespace

LocalDateTime make_local_datetime(int year, unsigned month, unsigned day, unsigned hour,
                                  unsigned minute, unsigned second, unsigned microsecond) {
  const year_month_day ymd{std::chrono::year{year}, std::chrono::month{month},
                           std::chrono::day{day}};
  if (!ymd.ok() || hour > 23 || minute > 59 || second > 59 || microsecond > 999999) {
    throw builtin::ValueError("Date or time out of range.");
  }
  return LocalDateTime{local_days{ymd}.time_since_epoch() + hours{hour} + minutes{minute} +
                       seconds{second} + microseconds{microsecond}};
}

DateTime parse_iso_datetime(std::string_view text) {
  const auto year = digits(text, 0, 4);
  const auto month = digits(text, 5, 2);
  const auto day = digits(text, 8, 2);
  // A successful day field guarantees at least 10 characters, so text[4] and text[7] are in range;
  // short-circuiting keeps them from being read otherwise.
  if (!year || !month || !day || text[4] != '-' || text[7] != '-') invalid(text);
  unsigned hour = 0, minute = 0, second = 0, micro = 0;
  std::optional<minutes> offset;
  std::size_t pos = 10;
  if (pos < text.size()) {
    if (text[pos] != 'T' && text[pos] != ' ') invalid(text);
    const auto h = digits(text, pos + 1, 2);
    const auto m = digits(text, pos + 4, 2);
    // As with the date, a successfully read minute field guarantees that text[pos + 3] exists.
    if (!h || !m || text[pos + 3] != ':') invalid(text);
    hour = *h;
    minute = *m;
    pos += 6;
    if (pos < text.size() && text[pos] == ':') {
      const auto s = digits(text, pos + 1, 2);
      if (!s) invalid(text);
      second = *s;
      pos += 3;
      if (pos < text.size() && (text[pos] == '.' || text[pos] == ',')) {
        std::size_t n = 0;
        ++pos;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
          // Digits past the sixth are dropped, as a microsecond clock cannot hold them.
          if (n < 6) micro = micro * 10 + static_cast<unsigned>(text[pos] - '0');
          ++n;
          ++pos;
        }
        if (n == 0) invalid(text);
        // Right-pads the fraction to microseconds: ".5" leaves micro at 5 and n at 1, and five
        // multiplications make 500000.
        for (; n < 6; ++n) micro *= 10;
      }
    }
    if (pos < text.size()) {
      // A zone must end the text; any other trailing character is rejected.
      if (text[pos] == 'Z' && pos + 1 == text.size()) {
        offset = minutes{0};
      } else if ((text[pos] == '+' || text[pos] == '-') && pos + 6 == text.size() &&
                 text[pos + 3] == ':') {
        const auto oh = digits(text, pos + 1, 2);
        const auto om = digits(text, pos + 4, 2);
        if (!oh || !om || *oh > 23 || *om > 59) invalid(text);
        const minutes value = hours{*oh} + minutes{*om};
        // An offset of "-05:30" becomes -330 minutes.
        offset = text[pos] == '-' ? -value : value;
      } else {
        invalid(text);
      }
    }
  }
  // Out-of-range fields such as a thirteenth month or February 30 are caught here and reported
  // with the whole input.
  try {
    return DateTime{make_local_datetime(static_cast<int>(*year), *month, *day, hour, minute,
                                        second, micro),
                    offset};
  } catch (const builtin::ValueError&) {
    invalid(text);
  }
}

std::string format_iso_datetime(LocalDateTime t, char sep) {
  // floor, rather than truncation, keeps a time before the epoch on its correct day with a
  // non-negative time of day.
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss<microseconds> time{t - day};
  std::string out = fmt::format("{:04}-{:02}-{:02}{}{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()),
                                static_cast<unsigned>(ymd.day()), sep, time.hours().count(),
                                time.minutes().count(), time.seconds().count());
  if (time.subseconds().count() != 0) out += fmt::format(".{:06}", time.subseconds().count());
  return out;
}

LocalDateTime local_now() {
  const auto now = system_clock::now();
  const std::time_t secs = system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&secs, &tm);
  const auto since = floor<microseconds>(now) - floor<seconds>(now);
  // tm_sec can be 60 during a leap second, which make_local_datetime would reject, so it is
  // clamped to 59. The microseconds come from the clock itself, because tm holds only whole
  // seconds.
  return make_local_datetime(tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1),
                             static_cast<unsigned>(tm.tm_mday), static_cast<unsigned>(tm.tm_hour),
                             static_cast<unsigned>(tm.tm_min),
                             static_cast<unsigned>(std::min(tm.tm_sec, 59)),
                             static_cast<unsigned>(since.count() < 0 ? 0 : since.count()));
}

std::optional<sys_seconds> local_to_sys(local_seconds time) {
  const auto day = floor<days>(time);
  const year_month_day ymd(day);
  const hh_mm_ss clock(time - day);
  std::tm tm{};
  tm.tm_year = static_cast<int>(ymd.year()) - 1900;
  tm.tm_mon = static_cast<int>(static_cast<unsigned>(ymd.month())) - 1;
  tm.tm_mday = static_cast<int>(static_cast<unsigned>(ymd.day()));
  tm.tm_hour = static_cast<int>(clock.hours().count());
  tm.tm_min = static_cast<int>(clock.minutes().count());
  tm.tm_sec = static_cast<int>(clock.seconds().count());
  // Lets mktime decide whether daylight saving time applies to that wall-clock reading.
  tm.tm_isdst = -1;
  // -1 is also the second before the epoch: only a success fills in the weekday.
  tm.tm_wday = -1;
  const std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1) && tm.tm_wday < 0) return std::nullopt;
  return sys_seconds(seconds(t));
}

}  // namespace revoziz::util
