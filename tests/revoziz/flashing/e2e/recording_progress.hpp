// A progress root that keeps everything a run reports, with the time of each call: the macro
// steps with their names and events, the areas inside them and every increment. The tests read
// the steps; bench/flash_run reads the BODY areas' times.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "revoziz/flashing/progress.hpp"

namespace revoziz::testing {

class RecordingProgress final : public flashing::OverallProgress {
 public:
  using Time = std::chrono::steady_clock::time_point;

  struct Increment {
    Time at;
    std::int64_t size;
  };
  struct Area {
    flashing::StepType type;
    std::int64_t size;
    Time opened;
    std::vector<Increment> increments;
  };
  struct Step {
    std::string name;
    // The event's payload type; none for a step of no event. (Events end with their run.)
    std::optional<flashing::PayloadType> payload;
    std::vector<Area> areas;
  };

  // Macro-step counts of the roots opened, one per attempt that executed something.
  std::vector<int> roots;
  std::vector<Step> steps;

  std::vector<std::string> step_names() const {
    std::vector<std::string> out;
    for (const auto& s : steps) out.push_back(s.name);
    return out;
  }

 protected:
  std::unique_ptr<flashing::MultiAreaProgress> enter(int count) override {
    roots.push_back(count);
    return std::make_unique<Multi>(*this);
  }

 private:
  class Incr final : public flashing::Incrementer {
   public:
    Incr(RecordingProgress& owner, std::size_t step, std::size_t area) : owner_(owner), step_(step), area_(area) {}
    void operator()(std::int64_t size, std::optional<std::int64_t>) override {
      owner_.steps[step_].areas[area_].increments.push_back({std::chrono::steady_clock::now(), size});
    }

   private:
    RecordingProgress& owner_;
    std::size_t step_, area_;
  };
  class Areas final : public flashing::AreaProgress {
   public:
    Areas(RecordingProgress& owner, std::size_t step) : owner_(owner), step_(step) {}

   protected:
    std::unique_ptr<flashing::Incrementer> enter(flashing::StepType type, std::int64_t size,
                                                 std::optional<std::int64_t>) override {
      auto& areas = owner_.steps[step_].areas;
      areas.push_back({type, size, std::chrono::steady_clock::now(), {}});
      return std::make_unique<Incr>(owner_, step_, areas.size() - 1);
    }

   private:
    RecordingProgress& owner_;
    std::size_t step_;
  };
  class Multi final : public flashing::MultiAreaProgress {
   public:
    explicit Multi(RecordingProgress& owner) : owner_(owner) {}
    std::unique_ptr<flashing::AreaProgress> open(const std::string& step,
                                                 const flashing::EventProtocol* event) override {
      std::optional<flashing::PayloadType> payload;
      if (event) payload = event->get_payload_type();
      owner_.steps.push_back({step, payload, {}});
      return std::make_unique<Areas>(owner_, owner_.steps.size() - 1);
    }

   private:
    RecordingProgress& owner_;
  };
};

}  // namespace revoziz::testing
