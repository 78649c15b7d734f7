/*
 * Holds the step table behind step_profile, the checks each level's open makes before handing over
 * to enter, and a chain of levels that report nothing. The noop root opens noop steps, which open
 * noop areas, whose incrementers ignore every call, so a run without a display still walks all
 * four levels.
 */
#include "revoziz/flashing/progress.hpp"

#include <array>
#include <stdexcept>

#include <fmt/format.h>

namespace revoziz::flashing {

namespace {

// Indexed by StepType minus one, so rows must keep the enum's order: PROFILE (1) reads row 0,
// CHECK (7) reads row 6.
constexpr std::array<StepProfile, 7> PROFILES{{
    {"profiling", "profiling device", false},
    {"erasure", "erasing previous data", true},
    {"bootloader", "writing bootloader", true},
    {"body", "writing body", true},
    {"magic bytes", "writing magic bytes", true},
    {"verification", "verifying result", true},
    {"check", "checking new profile", false},
}};

// Fails the build unless MAX_BRIEF equals the longest brief, "verification" at 12 characters.
static_assert([] {
  std::size_t longest = 0;
  for (const auto& p : PROFILES) longest = std::max(longest, p.brief.size());
  return longest == MAX_BRIEF;
}());

class NoopIncrementer final : public Incrementer {
 public:
  void operator()(std::int64_t, std::optional<std::int64_t>) override {}
};

class NoopAreas final : public AreaProgress {
 protected:
  std::unique_ptr<Incrementer> enter(StepType, std::int64_t, std::optional<std::int64_t>) override {
    return std::make_unique<NoopIncrementer>();
  }
};

class NoopSteps final : public MultiAreaProgress {
 public:
  std::unique_ptr<AreaProgress> open(const std::string&, const EventProtocol*) override {
    return std::make_unique<NoopAreas>();
  }
};

class NoopRoot final : public OverallProgress {
 protected:
  std::unique_ptr<MultiAreaProgress> enter(int) override { return std::make_unique<NoopSteps>(); }
};

}  // namespace

const StepProfile& step_profile(StepType type) noexcept {
  return PROFILES[static_cast<std::size_t>(type) - 1];
}

std::unique_ptr<Incrementer> AreaProgress::open(StepType type, std::int64_t size,
                                                std::optional<std::int64_t> offset) {
  // Zero or negative sizes are refused, so consumers may divide by the size; size 0 for BODY
  // throws "A body area of size 0 is never opened."
  if (size <= 0) {
    throw std::logic_error(fmt::format("A {} area of size {} is never opened.", step_profile(type).brief, size));
  }
  return enter(type, size, offset);
}

std::unique_ptr<MultiAreaProgress> OverallProgress::open(int steps) {
  if (steps <= 0) throw std::logic_error(fmt::format("A run of {} steps is never opened.", steps));
  return enter(steps);
}

OverallProgress& noop() {
  // One static root serves every caller; it keeps no state, and each open returns new noop levels.
  static NoopRoot root;
  return root;
}

std::unique_ptr<AreaProgress> noop_areas() { return std::make_unique<NoopAreas>(); }

}  // namespace revoziz::flashing
