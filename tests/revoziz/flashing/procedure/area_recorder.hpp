// The areas a write procedure opened, with what was reported in each and whether each was
// left normally or by an error.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "revoziz/flashing/progress.hpp"

namespace revoziz::testing {

class AreaRecorder final : public flashing::AreaProgress {
 public:
  struct Area {
    flashing::StepType type;
    std::int64_t size;
    std::optional<std::int64_t> offset;
    std::int64_t done = 0;
    bool left_normally = false;
  };
  std::vector<Area> areas;
  std::vector<flashing::StepType> types() const {
    std::vector<flashing::StepType> out;
    for (const auto& a : areas) out.push_back(a.type);
    return out;
  }

 protected:
  std::unique_ptr<flashing::Incrementer> enter(flashing::StepType type, std::int64_t size,
                                               std::optional<std::int64_t> offset) override {
    areas.push_back({type, size, offset});
    return std::make_unique<Increments>(*this, areas.size() - 1);
  }

 private:
  class Increments final : public flashing::Incrementer {
   public:
    Increments(AreaRecorder& r, std::size_t i) : r_(r), i_(i) {}
    ~Increments() override { r_.areas[i_].left_normally = !unwinding(); }
    void operator()(std::int64_t size, std::optional<std::int64_t>) override { r_.areas[i_].done += size; }

   private:
    AreaRecorder& r_;
    std::size_t i_;
  };
};

}  // namespace revoziz::testing
