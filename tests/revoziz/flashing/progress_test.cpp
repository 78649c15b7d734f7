/*
 * Tests the step table, the nesting of progress levels and the no-op progress. Journal is an
 * OverallProgress whose levels each log their opening and, from a shared Leaving destructor, their
 * closing, so the lines show the order in which levels open and close. Each public open call is
 * expected to reach the matching protected enter override, which writes the level's first line and
 * returns the next level down.
 */
#include "revoziz/flashing/progress.hpp"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "revoziz/exceptions.hpp"

namespace revoziz::flashing {
namespace {

// Each step type's brief, detail and offset flag are checked against step_profile, always with the
// unit "B"; CHECK being 7 and MAX_BRIEF being 12, the length of "verification", fix the table's
// size and its longest brief.
TEST(StepProfile, TableOfBriefsDetailsAndOffsets) {
  struct Row {
    StepType type;
    const char* brief;
    const char* detail;
    bool offset;
  };
  const Row rows[] = {
      {StepType::PROFILE, "profiling", "profiling device", false},
      {StepType::ERASE, "erasure", "erasing previous data", true},
      {StepType::BL, "bootloader", "writing bootloader", true},
      {StepType::BODY, "body", "writing body", true},
      {StepType::MAGIC, "magic bytes", "writing magic bytes", true},
      {StepType::VERIFY, "verification", "verifying result", true},
      {StepType::CHECK, "check", "checking new profile", false},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(step_profile(r.type), (StepProfile{r.brief, r.detail, r.offset, "B"})) << r.brief;
  }
  EXPECT_EQ(static_cast<int>(StepType::CHECK), 7);
  EXPECT_EQ(MAX_BRIEF, 12u);
}

// Records every level's opening and leaving, and whether it was left by an error.
class Journal final : public OverallProgress {
 public:
  std::vector<std::string> lines;

 protected:
  std::unique_ptr<MultiAreaProgress> enter(int steps) override {
    lines.push_back("root " + std::to_string(steps));
    return std::make_unique<Steps>(lines);
  }

 private:
  template <class Base>
  class Leaving : public Base {
   public:
    Leaving(std::vector<std::string>& lines, std::string name) : lines_(lines), name_(std::move(name)) {}
    // unwinding() tells whether this level ends while an exception passes through, so "unwound"
    // marks a level closed by the throw rather than left normally.
    ~Leaving() override { lines_.push_back((this->unwinding() ? "unwound " : "left ") + name_); }

   protected:
    std::vector<std::string>& lines_;
    std::string name_;
  };
  class Area final : public Leaving<Incrementer> {
   public:
    using Leaving::Leaving;
    void operator()(std::int64_t size, std::optional<std::int64_t> offset) override {
      lines_.push_back("+" + std::to_string(size) + (offset ? "@" + std::to_string(*offset) : ""));
    }
  };
  class Areas final : public Leaving<AreaProgress> {
   public:
    using Leaving::Leaving;

   protected:
    std::unique_ptr<Incrementer> enter(StepType type, std::int64_t size, std::optional<std::int64_t>) override {
      lines_.push_back(std::string(step_profile(type).brief) + " " + std::to_string(size));
      return std::make_unique<Area>(lines_, "area");
    }
  };
  class Steps final : public Leaving<MultiAreaProgress> {
   public:
    // The root level's name is fixed, so its closing line reads "left root" or "unwound root".
    explicit Steps(std::vector<std::string>& lines) : Leaving(lines, "root") {}
    std::unique_ptr<AreaProgress> open(const std::string& step, const EventProtocol*) override {
      lines_.push_back(step);
      return std::make_unique<Areas>(lines_, "step");
    }
  };
};

// The first area closes in its inner block before the throw, giving "left area"; the verify area,
// the step and the root are locals destroyed in reverse order as CRCError leaves, giving three
// "unwound" lines innermost first.
TEST(Progress, ScopesNestAndAnErrorLeavesThemInnermostFirst) {
  Journal journal;
  EXPECT_THROW(
      {
        auto steps = journal.open(2);
        auto areas = steps->open("Writing firmware to MCU 2", nullptr);
        {
          auto area = areas->open(StepType::BODY, 8192, 0x08001000);
          (*area)(4096, 4096);
        }
        auto verify = areas->open(StepType::VERIFY, 4096);
        throw CRCError("Bootloader write failed: Bad checksum.");
      },
      CRCError);
  EXPECT_EQ(journal.lines,
            (std::vector<std::string>{"root 2", "Writing firmware to MCU 2", "body 8192", "+4096@4096", "left area",
                                      "verification 4096", "unwound area", "unwound step", "unwound root"}));
}

TEST(Progress, NoLevelOpensWithNothingToCount) {
  Journal journal;
  EXPECT_THROW(journal.open(0), std::logic_error);
  auto steps = journal.open(1);
  auto areas = steps->open("Checking", nullptr);
  // A zero-sized area is refused like a zero-step root, while a one-unit area opens.
  EXPECT_THROW(areas->open(StepType::BODY, 0), std::logic_error);
  EXPECT_NO_THROW(areas->open(StepType::PROFILE, 1));
}

// The no-op levels are expected to take any size and offset, even a negative one, without
// throwing.
TEST(Progress, NoopAcceptsEveryLevelAndArgument) {
  auto steps = noop().open(3);
  auto areas = steps->open("Checking", nullptr);
  auto area = areas->open(StepType::CHECK, 1);
  (*area)(1);
  (*area)(1000, -5);
  auto more = noop_areas()->open(StepType::ERASE, 4096, 0x08001000);
  (*more)(4096, 0x08002000);
}

}  // namespace
}  // namespace revoziz::flashing
