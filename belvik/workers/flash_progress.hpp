// The four progress levels of a flash turned into the window's two bars: the main bar counts
// two ticks per macro step (one on entry, one at its normal end), a cell follows the work done
// in one step of one area, from 0 to 100 again for every step.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "revoziz/flashing/progress.hpp"

namespace belvik::workers {

struct ProgressSinks {
  std::function<void(int percent)> macro;
  std::function<void(revoziz::flashing::PayloadType, int mcu_ordinal, revoziz::flashing::StepType, int percent)>
      micro;
};

// The main bar after `ticks` of `total`; none when there is no total (the bar stays).
std::optional<int> macro_percent(int ticks, int total);
// A cell after `done` of `size` units, at most 100; a step of no size shows as done.
int cell_percent(std::int64_t done, std::int64_t size);

class FlashProgress final : public revoziz::flashing::OverallProgress {
 public:
  explicit FlashProgress(ProgressSinks sinks) : sinks_(std::move(sinks)) {}

  // The root of a run of `steps` macro steps (open() refuses none; this takes any count).
  std::unique_ptr<revoziz::flashing::MultiAreaProgress> enter(int steps) override;

 private:
  ProgressSinks sinks_;
};

}  // namespace belvik::workers
