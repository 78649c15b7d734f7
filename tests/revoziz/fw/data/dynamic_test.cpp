// The records of dynamic metadata: their rules with their messages, and the plain-map form.
#include "revoziz/fw/data/dynamic.hpp"

#include <gtest/gtest.h>

#include "configs.hpp"

namespace revoziz::fw::data {
namespace {

using testing::configs::failures_of;
using testing::configs::uid;
namespace doc = util::doc;

// Appends the required "id" key, always the text of uid(1), so each case tests only its own field.
doc::Value with(doc::Map fields) {
  fields.push_back(doc::Value("id"), doc::Value(uid(1)));
  return doc::Value(std::move(fields));
}

// Reads a Tag from the given fields plus that id and returns each failure as "path: message", or
// nothing when the read passes.
std::vector<std::string> tag_failures(doc::Map fields) {
  return failures_of([&] { (void)util::record::read<Tag>(with(std::move(fields))); });
}

TEST(DynamicRecords, RulesAndTheirMessages) {
  // The start of the doc failure message: its text, a blank line, a tab and an opening quote. Each
  // failing doc case appends the offending text and a closing quote.
  const std::string sentences = "Documentation must consist of complete sentences.\n\n\t\"";
  struct Case {
    const char* field;
    doc::Value value;
    std::string failure;  // empty: passes
  } cases[] = {
      {"title", "", "title: This field must not be empty."},
      {"title", "Speed", ""},
      {"doc", "Sets the speed.\u201D", ""},
      {"doc", "Sets the speed!", ""},
      {"doc", "A {value.}", ""},
      {"doc", "An <a href>.>", ""},
      {"doc", "", ""},
      {"doc", "Sets the speed", "doc: " + sentences + "Sets the speed\""},
      {"doc", "Sets.\u201D\u201D", "doc: " + sentences + "Sets.\u201D\u201D\""},
      {"visibility_threshold", 0, ""},
      {"visibility_threshold", 101, "visibility_threshold: Access control values must be within [0, 100]."},
      {"editing_threshold", -1, "editing_threshold: Access control values must be within [0, 100]."},
      {"ordering_tier", -100, ""},
      {"ordering_tier", -101, "ordering_tier: Ordering tier values must be within [-100, 100]."},
      {"ordering_tier", 101, "ordering_tier: Ordering tier values must be within [-100, 100]."},
      {"radix", 16, ""},
      {"radix", 8, "radix: Radix must be one of [2, 10, 16]."},
      {"group_id", "not a uuid", "group_id: Not a valid UUID."},
      {"colour", "red", ""},  // a field a newer service adds is ignored
  };
  for (const auto& c : cases) {
    // Each case is read as a Tag holding only its one field and the id. A passing case therefore
    // also shows that every other field may be left out.
    const auto failures = tag_failures(doc::Map{{c.field, c.value}});
    if (c.failure.empty()) {
      // On an unexpected failure, prints the first one so the broken case can be seen.
      EXPECT_TRUE(failures.empty()) << c.field << ": " << (failures.empty() ? "" : failures[0]);
    } else {
      // A failing case must give exactly one failure with exactly this text, not just contain it.
      EXPECT_EQ(failures, std::vector<std::string>{c.failure}) << c.field;
    }
  }
  // With every field left out, the only failure is the missing id, so every other Tag field has a
  // default or is optional.
  EXPECT_EQ(failures_of([] { (void)util::record::read<Tag>(doc::Value(doc::Map{})); }),
            std::vector<std::string>{"id: Field required."});
  // Metadata records ignore what they do not define.
  EXPECT_TRUE(failures_of([] { (void)util::record::read<Group>(with(doc::Map{{"unit", "V"}})); }).empty());
  EXPECT_TRUE(failures_of([] { (void)util::record::read<Subject>(with(doc::Map{{"unit", "V"}})); }).empty());
}

TEST(DynamicRecords, DefaultsAndRadixTitles) {
  // Only the id is given, so every value checked below is the record's default.
  const Tag t = util::record::read<Tag>(with({}));
  EXPECT_EQ(t.title, "");
  EXPECT_EQ(t.visibility_threshold, 100);
  EXPECT_EQ(t.editing_threshold, 100);
  EXPECT_EQ(t.factor, 1.0);
  EXPECT_EQ(t.template_, "{}");
  EXPECT_FALSE(t.radix.has_value());
  // Each Radix value gets the title "Base N", where N is its base.
  EXPECT_EQ(title(Radix::BIN), "Base 2");
  EXPECT_EQ(title(Radix::DEC), "Base 10");
  EXPECT_EQ(title(Radix::HEX), "Base 16");
}

TEST(DynamicRecords, SimplifiedFormLeavesDefaultsOutAndReadsBack) {
  Dynamic d;
  Group g = util::record::read<Group>(doc::Value(doc::Map{{"id", uid(2)}, {"title", "Motor"}}));
  // visibility_threshold is given as 100, which equals its default, so simplify drops it below.
  Tag t = util::record::read<Tag>(doc::Value(doc::Map{{"id", uid(1)},
                                                       {"group_id", uid(2)},
                                                       {"unit", "rpm"},
                                                       {"factor", 2},
                                                       {"radix", 16},
                                                       {"visibility_threshold", 100}}));
  d.groups.insert(g.id, g);
  d.tags.insert(t.id, t);
  // The default-valued threshold is left out, and the integer factor 2 comes back as 2.0.
  EXPECT_EQ(simplify(t), doc::Value(doc::Map{{"id", uid(1)}, {"group_id", uid(2)}, {"unit", "rpm"},
                                             {"factor", 2.0}, {"radix", 16}}));
  // Passing true keeps default-valued fields, so the group gives six entries, not just its two
  // given ones.
  EXPECT_EQ(simplify(g, true).as_map().size(), 6u);
  // Simplifying the whole Dynamic and reading it back gives an equal object.
  EXPECT_EQ(dynamic_from_doc(simplify(d)), d);
  // A record filed under another key is refused.
  doc::Value moved(doc::Map{{"tags", doc::Map{{uid(3), simplify(t)}}}});
  // The tag's own id is uid(1) but it is filed under uid(3), and the mismatch raises ValueError.
  EXPECT_THROW(dynamic_from_doc(moved), builtin::ValueError);
}

}  // namespace
}  // namespace revoziz::fw::data
