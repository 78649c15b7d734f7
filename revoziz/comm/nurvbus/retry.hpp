// The retry loop through which every bus command and every level-1 query is repeated.
#pragma once

#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace revoziz::comm::nurvbus {

// Calls `assay(n)` for n = 1, 2, ... until it returns. Only no-reply, bad-reply (with
// zero-length) and CRC failures are retried; every other error passes at once. A retried error
// is passed on unchanged once `attempts` attempts are made (none: unlimited) or the time-out
// (seconds from the start, on the injectable clock) has passed; `on_retry` runs between
// attempts. At least one attempt is made.
void retry_loop_void(const std::function<void(int)>& assay, std::optional<int> attempts = {},
                     std::optional<double> timeout = {},
                     const std::function<void()>& on_retry = {});

template <class Assay>
auto retry_loop(Assay&& assay, std::optional<int> attempts = {},
                std::optional<double> timeout = {}, const std::function<void()>& on_retry = {}) {
  using Result = std::invoke_result_t<Assay&, int>;
  if constexpr (std::is_void_v<Result>) {
    retry_loop_void([&](int n) { assay(n); }, attempts, timeout, on_retry);
  } else {
    std::optional<Result> result;
    retry_loop_void([&](int n) { result.emplace(assay(n)); }, attempts, timeout, on_retry);
    return std::move(*result);
  }
}

}  // namespace revoziz::comm::nurvbus
