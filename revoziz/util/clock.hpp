// The one clock through which every wait of the library goes. Production code uses the system's
// monotonic clock; tests install a ManualClock so that protocol time-outs and pauses cost no
// real seconds.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace revoziz::util {

class Clock {
 public:
  virtual ~Clock() = default;

  // Monotonic time in seconds; only differences mean anything.
  virtual double now() = 0;
  virtual void sleep(double seconds) = 0;
  // Waits on `cv` (with `lock` held) until `ready()` or until now() reaches `deadline`.
  // Returns ready() as it is at the end. Whoever makes ready() true must notify `cv`.
  virtual bool wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                          double deadline, const std::function<bool()>& ready) = 0;

  bool wait_for(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, double seconds,
                const std::function<bool()>& ready) {
    return wait_until(cv, lock, now() + seconds, ready);
  }

  // As wait_until, for a window in which the peer may speak but usually stays silent (listening
  // for stray output before a handshake, say).
  virtual bool listen_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                            double deadline, const std::function<bool()>& ready) {
    return wait_until(cv, lock, deadline, ready);
  }
};

class SystemClock final : public Clock {
 public:
  double now() override;
  void sleep(double seconds) override;
  bool wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                  double deadline, const std::function<bool()>& ready) override;
};

// A clock that tests drive. `sleep` moves time on at once. A wait whose condition stays false
// for `idle_limit` real seconds moves time on to its deadline, so a silent peer costs at most
// that much real time, however long the protocol's time-out is, while a peer that answers
// within `idle_limit` is seen as answering in time. A listening window, where silence is the
// usual outcome, gives up after `listen_limit` real seconds instead.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(double idle_limit = 1.0, double listen_limit = 0.05)
      : idle_limit_(idle_limit), listen_limit_(listen_limit) {}

  double now() override;
  void sleep(double seconds) override;
  bool wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                  double deadline, const std::function<bool()>& ready) override;
  bool listen_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                    double deadline, const std::function<bool()>& ready) override;

  void advance(double seconds);
  // Total time passed in sleep() so far.
  double slept() const;

 private:
  bool wait_at_most(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                    double deadline, const std::function<bool()>& ready, double real_limit);

  double idle_limit_;
  double listen_limit_;
  mutable std::mutex mutex_;
  double now_ = 0.0;
  double slept_ = 0.0;
};

// The clock in use. Callers keep the returned pointer for the length of one wait.
std::shared_ptr<Clock> clock();
void set_clock(std::shared_ptr<Clock> clock);

// Installs a clock for the lifetime of this object, then puts the previous one back.
class ScopedClock {
 public:
  explicit ScopedClock(std::shared_ptr<Clock> clock);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  std::shared_ptr<Clock> previous_;
};

}  // namespace revoziz::util
