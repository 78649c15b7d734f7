// How the flashing engine reports progress to a user interface: four nested levels, each opened
// only once its count is known. A level is an object whose call opens the next one; what the
// call returns is that level's scope, left when it is destroyed. An error leaves every open
// scope innermost first; a scope that acts on its normal end asks `unwinding()` and skips that
// action on the error's path.
//
//   root `OverallProgress` (macro steps) -> `MultiAreaProgress` (step name, event)
//     -> `AreaProgress` (step type, size, starting offset) -> `Incrementer` (size, offset)
//
// Producers never open a root of 0 steps nor an area of size 0 (`open` refuses them), so no
// consumer divides by zero. Increments need not add up to an area's size: consumers never wait
// for the total.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "revoziz/flashing/payload.hpp"

namespace revoziz::flashing {

// The kinds of reportable work, in this order.
enum class StepType : int { PROFILE = 1, ERASE, BL, BODY, MAGIC, VERIFY, CHECK };

struct StepProfile {
  std::string_view brief;
  std::string_view detail;
  bool includes_offset;  // whether offsets mean anything for the step
  std::string_view unit = "B";

  bool operator==(const StepProfile&) const = default;
};

// STEPTYPE_TO_PROFILE.
const StepProfile& step_profile(StepType type) noexcept;
// The length of the longest brief, for alignment in text displays.
inline constexpr std::size_t MAX_BRIEF = 12;

// What a consumer may read of the event a multi-area step belongs to.
class EventProtocol {
 public:
  virtual ~EventProtocol() = default;
  virtual PayloadType get_payload_type() const = 0;
};

// A scope of one level: knows whether it is being left by an error.
class ProgressScope {
 public:
  ProgressScope() : exceptions_(std::uncaught_exceptions()) {}
  virtual ~ProgressScope() = default;
  ProgressScope(const ProgressScope&) = delete;
  ProgressScope& operator=(const ProgressScope&) = delete;

 protected:
  // True inside the destructor when an error is passing out through this scope.
  bool unwinding() const { return std::uncaught_exceptions() > exceptions_; }

 private:
  int exceptions_;
};

// Level 4, inside an open area (the area's scope): how much work was just done, in the area's
// unit, and optionally the offset reached.
class Incrementer : public ProgressScope {
 public:
  virtual void operator()(std::int64_t size, std::optional<std::int64_t> offset = {}) = 0;
};

// Level 3: opens an area of `size` (> 0) units from an optional starting offset.
class AreaProgress : public ProgressScope {
 public:
  std::unique_ptr<Incrementer> open(StepType type, std::int64_t size,
                                    std::optional<std::int64_t> offset = {});

 protected:
  virtual std::unique_ptr<Incrementer> enter(StepType type, std::int64_t size,
                                             std::optional<std::int64_t> offset) = 0;
};

// Level 2: opens one macro step, named for the user, of an event or of none (the check step).
class MultiAreaProgress : public ProgressScope {
 public:
  virtual std::unique_ptr<AreaProgress> open(const std::string& step, const EventProtocol* event) = 0;
};

// Level 1, the root: opens a run of `steps` (> 0) macro steps.
class OverallProgress {
 public:
  virtual ~OverallProgress() = default;
  std::unique_ptr<MultiAreaProgress> open(int steps);

 protected:
  virtual std::unique_ptr<MultiAreaProgress> enter(int steps) = 0;
};

// A root whose every level accepts its arguments and reports nothing.
OverallProgress& noop();
// An area level that reports nothing, for callers that run a procedure outside a run.
std::unique_ptr<AreaProgress> noop_areas();

}  // namespace revoziz::flashing
