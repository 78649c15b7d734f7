// ISO 8601 date and time as the maker's files write them, and the local wall-clock time.
#pragma once

#include <chrono>
#include <compare>
#include <optional>
#include <string>
#include <string_view>

namespace revoziz::util {

using LocalDateTime = std::chrono::local_time<std::chrono::microseconds>;

// A date and time as written: the wall-clock reading and, when the text names one, its offset
// from UTC.
struct DateTime {
  LocalDateTime local{};
  std::optional<std::chrono::minutes> utc_offset;
  friend bool operator==(const DateTime&, const DateTime&) = default;
};

// "YYYY-MM-DD", then optionally "T" or a blank and "HH:MM", ":SS", a fraction of up to six
// digits and a zone ("Z" or "+HH:MM"/"-HH:MM"). Anything else is builtin::ValueError.
DateTime parse_iso_datetime(std::string_view text);

// "YYYY-MM-DD<sep>HH:MM:SS", followed by "." and six digits only when the microseconds are not
// zero.
std::string format_iso_datetime(LocalDateTime t, char sep = 'T');

// The calendar parts as given; builtin::ValueError for a date or time that does not exist.
LocalDateTime make_local_datetime(int year, unsigned month, unsigned day, unsigned hour = 0,
                                  unsigned minute = 0, unsigned second = 0,
                                  unsigned microsecond = 0);

// The system's wall clock in the local time zone.
LocalDateTime local_now();

// The instant that a wall-clock second names in this machine's time zone, daylight saving time
// decided by the zone as mktime decides it; none when the zone cannot place it.
std::optional<std::chrono::sys_seconds> local_to_sys(std::chrono::local_seconds time);

}  // namespace revoziz::util
