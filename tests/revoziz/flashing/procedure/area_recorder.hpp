// The areas a write opened, with what was reported in each and whether each was left normally.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "revoziz/flashing/progress.hpp"

namespace revoziz::testing {

using flashing::AreaProgress;
using flashing::Incrementer;
using flashing::StepType;

// Keeps each area entered as an Area, in the order entered, so tests can check types, sizes and
// totals afterwards.
class AreaRecorder final : public AreaProgress {
 public:
  struct Area {
    StepType type;
    std::int64_t size;
    std::optional<std::int64_t> offset;
    std::int64_t done = 0;
    std::optional<std::int64_t> reached;  // the last offset reported
    bool left_normally = false;
  };
  std::vector<Area> areas;
  std::vector<StepType> types() const {
    std::vector<StepType> out;
    for (const auto& a : areas) out.push_back(a.type);
    return out;
  }

 protected:
  std::unique_ptr<Incrementer> enter(StepType type, std::int64_t size, std::optional<std::int64_t> offset) override {
    areas.push_back({type, size, offset, 0, std::nullopt, false});
    // The Incrementer stores an index, not a reference: later push_backs may reallocate areas and
    // leave element references dangling.
    return std::make_unique<Increments>(*this, areas.size() - 1);
  }

 private:
  class Increments final : public Incrementer {
   public:
    Increments(AreaRecorder& r, std::size_t i) : r_(r), i_(i) {}
    // Written only when the Incrementer is destroyed, so left_normally stays false until then.
    ~Increments() override { r_.areas[i_].left_normally = !unwinding(); }
    void operator()(std::int64_t size, std::optional<std::int64_t> offset) override {
      // done sums every size reported. reached keeps only the latest offset given, so reports
      // (256, 0) then (256, none) give done 512 and reached 0.
      r_.areas[i_].done += size;
      if (offset) r_.areas[i_].reached = offset;
    }

   private:
    AreaRecorder& r_;
    std::size_t i_;
  };
};

}  // namespace revoziz::testing
