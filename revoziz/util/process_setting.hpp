// A deployment setting held for the whole process: installed once at start-up, read from any
// thread, and replaced for one scope by tests.
#pragma once

#include <mutex>
#include <utility>

namespace revoziz::util {

template <class T>
class ProcessSetting {
 public:
  explicit ProcessSetting(T initial = T{}) : value_(std::move(initial)) {}
  ProcessSetting(const ProcessSetting&) = delete;
  ProcessSetting& operator=(const ProcessSetting&) = delete;

  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }

 private:
  mutable std::mutex mutex_;
  T value_;
};

// Installs a value for the lifetime of this object, then puts the previous one back.
template <class T>
class ScopedSetting {
 public:
  ScopedSetting(ProcessSetting<T>& setting, T value) : setting_(setting), previous_(setting.get()) {
    setting_.set(std::move(value));
  }
  ~ScopedSetting() { setting_.set(std::move(previous_)); }
  ScopedSetting(const ScopedSetting&) = delete;
  ScopedSetting& operator=(const ScopedSetting&) = delete;

 private:
  ProcessSetting<T>& setting_;
  T previous_;
};

}  // namespace revoziz::util
