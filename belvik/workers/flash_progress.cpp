/*
 * Turns the library's nested progress callbacks into the window's two sinks. enter makes one Ticks
 * counter, shared by Steps and by every Area it opens. An Area ticks when it opens and again when
 * it closes without an exception. Each step inside an area gets a Cell, which turns the summed
 * increments into a percent for the area's payload and MCU. With steps = 3 the total is 6, and the
 * bar reads 0, 16, 33, 50, 66, 83, 100.
 */
#include "belvik/workers/flash_progress.hpp"

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "belvik/workers/main_worker.hpp"
#include "revoziz/exceptions.hpp"
#include "revoziz/flashing/event/base_event.hpp"
#include "revoziz/util/logging/logger.hpp"

namespace belvik::workers {

namespace {

namespace fl = revoziz::flashing;

std::optional<fl::PayloadType> payload_type_of(const fl::EventProtocol* event) {
  if (event == nullptr) return std::nullopt;
  try {
    // An event whose payload type the library rejects gives no payload, so the cells of its steps
    // are never updated.
    return event->get_payload_type();
  } catch (const revoziz::builtin::ValueError&) {
    return std::nullopt;
  }
}

// The MCU of the event's bid; none without an event or a bid.
std::optional<int> mcu_ordinal_of(const fl::EventProtocol* event) {
  const auto* base = dynamic_cast<const fl::event::BaseEvent*>(event);
  if (base == nullptr || !base->bid) return std::nullopt;
  try {
    return base->_get_mcu_ordinal();
  } catch (const revoziz::builtin::ValueError&) {
    return std::nullopt;
  }
}

struct Ticks {
  const ProgressSinks& sinks;
  int total = 0;
  int done = 0;

  void tick() {
    ++done;
    if (const auto percent = macro_percent(done, total); percent && sinks.macro) sinks.macro(*percent);
  }
};

class Cell final : public fl::Incrementer {
 public:
  Cell(const ProgressSinks& sinks, fl::StepType type, std::int64_t size, std::optional<fl::PayloadType> payload,
       int mcu)
      : sinks_(sinks), type_(type), size_(size), payload_(payload), mcu_(mcu) {}

  void operator()(std::int64_t size, std::optional<std::int64_t> = {}) override {
    // Steps of type BL or MAGIC, and areas without a payload, move only the main bar.
    if (type_ == fl::StepType::BL || type_ == fl::StepType::MAGIC || !payload_ || !sinks_.micro) return;
    done_ += size;
    sinks_.micro(*payload_, mcu_, type_, cell_percent(done_, size_));
  }

 private:
  const ProgressSinks& sinks_;
  fl::StepType type_;
  std::int64_t size_;
  std::optional<fl::PayloadType> payload_;
  int mcu_;
  std::int64_t done_ = 0;
};

class Area final : public fl::AreaProgress {
 public:
  Area(std::shared_ptr<Ticks> ticks, const fl::EventProtocol* event)
      : ticks_(std::move(ticks)), payload_(payload_type_of(event)), mcu_(mcu_ordinal_of(event).value_or(0)) {
    ticks_->tick();
  }
  ~Area() override {
    // An area left by an exception does not tick its end, so the bar stays below 100 after a
    // failed flash.
    if (!unwinding()) ticks_->tick();
  }

 protected:
  std::unique_ptr<fl::Incrementer> enter(fl::StepType type, std::int64_t size,
                                         std::optional<std::int64_t> offset) override {
    std::string detail = fl::event::capitalized(std::string(fl::step_profile(type).detail));
    // For example, an offset of 4096 is logged as " at 0x00001000".
    if (offset) detail += fmt::format(" at 0x{:08x}", static_cast<std::uint64_t>(*offset));
    main_worker_log().info("{}.", detail);
    return std::make_unique<Cell>(ticks_->sinks, type, size, payload_, mcu_);
  }

 private:
  std::shared_ptr<Ticks> ticks_;
  std::optional<fl::PayloadType> payload_;
  int mcu_;
};

class Steps final : public fl::MultiAreaProgress {
 public:
  explicit Steps(std::shared_ptr<Ticks> ticks) : ticks_(std::move(ticks)) {}
  std::unique_ptr<fl::AreaProgress> open(const std::string&, const fl::EventProtocol* event) override {
    return std::make_unique<Area>(ticks_, event);
  }

 private:
  std::shared_ptr<Ticks> ticks_;
};

}  // namespace

std::optional<int> macro_percent(int ticks, int total) {
  if (total <= 0) return std::nullopt;
  // The 64-bit product keeps 100 * ticks from overflowing; 7 ticks of 6 gives 116 and is clamped
  // to 100.
  return static_cast<int>(std::clamp<std::int64_t>(std::int64_t{100} * ticks / total, 0, 100));
}

int cell_percent(std::int64_t done, std::int64_t size) {
  if (size <= 0) return 100;
  // Done units past the size are possible (increments need not add up): the cell stops at 100.
  const std::int64_t capped = std::clamp<std::int64_t>(done, 0, size);
  // Done 3000 of size 4096 gives 300000 / 4096 = 73; the 128-bit product keeps 100 * size in range
  // for any int64 size.
  return static_cast<int>(static_cast<__int128>(capped) * 100 / size);
}

std::unique_ptr<fl::MultiAreaProgress> FlashProgress::enter(int steps) {
  // A negative count is taken as zero: total stays 0, and the bar gets neither the 0 reset nor any
  // later percent.
  auto ticks = std::make_shared<Ticks>(Ticks{sinks_, 2 * std::max(steps, 0), 0});
  if (ticks->total > 0 && sinks_.macro) sinks_.macro(0);
  return std::make_unique<Steps>(std::move(ticks));
}

}  // namespace belvik::workers
