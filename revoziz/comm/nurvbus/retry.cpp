/*
 * Calls one attempt function repeatedly until it returns, treating only no-reply, bad-reply and
 * CRC errors as retryable; any other exception leaves the loop on the first attempt it is thrown.
 * The attempt count and a deadline fixed once at the start, on the injectable clock, are checked
 * after each retryable failure, and that same error is rethrown when either limit is reached. The
 * on-retry callback runs only after a failure that was judged retryable.
 */
#include "revoziz/comm/nurvbus/retry.hpp"

#include "revoziz/comm/nurvbus/pyfmt.hpp"
#include "revoziz/exceptions.hpp"
#include "revoziz/util/logging/logger.hpp"
#include "revoziz/util/logging/module_loggers.hpp"
#include "revoziz/util/clock.hpp"

namespace revoziz::comm::nurvbus {

namespace {

util::logging::Logger& log() {
  static auto& logger = util::logging::module_logger("revoziz.comm.nurvbus.retry");
  return logger;
}

}  // namespace

void retry_loop_void(const std::function<void(int)>& assay, std::optional<int> attempts,
                     std::optional<double> timeout, const std::function<void()>& on_retry) {
  auto clock = util::clock();
  const double start = clock->now();
  const std::optional<double> deadline =
      timeout ? std::optional<double>(start + *timeout) : std::nullopt;
  for (int n = 1;; ++n) {
    log().debug("Starting Nurvbus communication attempt {}.", n);
    // Runs inside the handler of a retried error: a bare `throw` passes that error on as it is.
    auto after_failure = [&](const std::exception& e) {
      log().debug("Nurvbus communication error on attempt {}.", n);
      if (attempts && n >= *attempts) {
        log().debug("Reached limit on number of attempts ({}/{}).", n, *attempts);
        throw;
      }
      // The deadline is checked only after a failed attempt, so an attempt is never cut short
      // here; e.g. a 2.0 s time-out from start 10.0 gives deadline 12.0, and a failure at 12.3 is
      // rethrown.
      if (deadline && clock->now() >= *deadline) {
        log().info("Reached time limit ({} s) on attempt {}.", py_float(*timeout), n);
        throw;
      }
      log().debug("Non-fatal exception: {}", e.what());
    };
    try {
      assay(n);
      if (n > 1) {
        log().debug("Succeeded after {:.2f} s in {} attempts.", clock->now() - start, n);
      }
      return;
    } catch (const GotNoReply& e) {
      after_failure(e);
    } catch (const GotBadReply& e) {
      after_failure(e);
    } catch (const CRCError& e) {
      after_failure(e);
    }
    if (on_retry) on_retry();
  }
}

}  // namespace revoziz::comm::nurvbus
