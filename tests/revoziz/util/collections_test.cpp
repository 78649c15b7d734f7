/*
 * Tests helpers over doc::Value trees and containers. get_in and setitem_in follow a path of keys
 * and indices, while set_in hands the final step to a callback. The class helpers pick elements by
 * dynamic type from pointers or by the held alternative from variants, and pairwise and partition
 * split sequences.
 */
#include "revoziz/util/collections.hpp"

#include <memory>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

namespace revoziz::util {
namespace {

using doc::Array;
using doc::Map;
using doc::Value;

TEST(GetIn, FollowsKeysAndIndicesAndTellsMissFromStoredNull) {
  // The tree holds a map with a three-item array, a stored null under "n", and an integer key 1 at
  // the top level.
  const Value tree(Map{{"a", Map{{"b", Array{10, 20, 30}}, {"n", nullptr}}}, {Value(1), "one"}});
  const Value twenty(20), thirty(30), one("one"), null;
  const struct {
    const char* name;
    std::vector<Value> path;
    const Value* expected;
  } table[] = {
      {"nested index", {"a", "b", 1}, &twenty},
      {"negative index", {"a", "b", -1}, &thirty},
      {"index 5 of 3 items", {"a", "b", 5}, nullptr},
      {"index -4 of 3 items", {"a", "b", -4}, nullptr},
      {"missing key", {"a", "x"}, nullptr},
      {"non-text key", {1}, &one},
      {"text index into array", {"a", "b", "0"}, nullptr},
      {"step into a scalar", {"a", "b", 0, 0}, nullptr},
      {"stored null", {"a", "n"}, &null},
  };
  // An expected nullptr means the path must miss. Negative indices count from the end, so -1 of 3
  // items is 30 while -4 is out of range, as is 5.
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    const Value* got = get_in(tree, c.path);
    // A miss gives nullptr, and the overload with a default gives that default back. A stored null
    // gives a pointer to a null value, so the two cases can be told apart.
    if (c.expected == nullptr) {
      EXPECT_EQ(got, nullptr);
      EXPECT_EQ(get_in(tree, c.path, Value("default")), Value("default"));
    } else {
      ASSERT_NE(got, nullptr);
      EXPECT_EQ(*got, *c.expected);
    }
  }
  // An empty path throws ValueError instead of returning the root.
  EXPECT_THROW(get_in(tree, std::vector<Value>{}), builtin::ValueError);
}

TEST(SetIn, WritesIntoTheContainerReachedAndFailsOnMissingSteps) {
  Value tree(Map{{"a", Map{{"list", Array{1, 2}}}}});
  // Replaces index 1, adds a new key to the inner map, and then -2 on the two-item list writes its
  // first item.
  setitem_in(tree, std::vector<Value>{"a", "list", 1}, Value("two"));
  setitem_in(tree, std::vector<Value>{"a", "new"}, Value(3));
  setitem_in(tree, std::vector<Value>{"a", "list", -2}, Value("first"));
  EXPECT_EQ(tree, Value(Map{{"a", Map{{"list", Array{"first", "two"}}, {"new", 3}}}}));
  // Only the last step may create anything. An index past the end throws IndexError, a missing
  // intermediate key throws KeyError, and stepping into the integer 3 throws TypeError.
  EXPECT_THROW(setitem_in(tree, std::vector<Value>{"a", "list", 2}, Value(0)), builtin::IndexError);
  EXPECT_THROW(setitem_in(tree, std::vector<Value>{"b", "c"}, Value(0)), builtin::KeyError);
  EXPECT_THROW(setitem_in(tree, std::vector<Value>{"a", "new", "x"}, Value(0)), builtin::TypeError);

  std::vector<Value> seen;
  // set_in walks to the parent container and calls the setter with it, the last key and the value;
  // the lambda records those three.
  set_in([&](Value& container, const Value& key,
             Value v) { seen = {container.is_map() ? Value("map") : Value("other"), key, v}; },
         tree, std::vector<Value>{"a", "k"}, Value(9));
  EXPECT_EQ(seen, (std::vector<Value>{"map", "k", 9}));
}

struct Shape {
  // The virtual destructor makes Shape polymorphic, so a pointer to it carries the dynamic type
  // that the class helpers select on.
  virtual ~Shape() = default;
};
struct Circle : Shape {
  int r = 0;
  explicit Circle(int radius) : r(radius) {}
};
struct Square : Shape {};

TEST(ByClass, PicksItemsOfAKindFromPointersAndVariants) {
  std::vector<std::unique_ptr<Shape>> shapes;
  shapes.push_back(std::make_unique<Circle>(1));
  shapes.push_back(std::make_unique<Square>());
  shapes.push_back(std::make_unique<Circle>(2));

  std::vector<int> radii;
  for (Circle* c : filter_by_class<Circle>(shapes)) radii.push_back(c->r);
  EXPECT_EQ(radii, (std::vector<int>{1, 2}));
  // last_one_of_class gives the last match. one_of_class requires exactly one match and otherwise
  // names the count and the type in its message.
  EXPECT_EQ(last_one_of_class<Circle>(shapes).r, 2);
  EXPECT_NO_THROW(one_of_class<Square>(shapes));
  try {
    one_of_class<Circle>(shapes);
    ADD_FAILURE();
  } catch (const builtin::ValueError& e) {
    EXPECT_STREQ(e.what(), "2 items of type revoziz::util::(anonymous namespace)::Circle in "
                           "collection, not one.");
  }

  // For variants, an item matches by the alternative it holds.
  std::vector<std::variant<int, std::string>> mixed{1, std::string("a"), 2};
  EXPECT_EQ(last_one_of_class<int>(mixed), 2);
  EXPECT_EQ(one_of_class<std::string>(mixed), "a");
  const std::vector<std::variant<int, std::string>> ints_only{1, 2};
  try {
    last_one_of_class<std::string>(ints_only);
    ADD_FAILURE();
  } catch (const builtin::ValueError& e) {
    // Only the start of the message is checked; the rest is the type name as the library spells
    // it.
    EXPECT_NE(std::string(e.what()).find("Did not find any items of type std::"),
              std::string::npos);
  }
}

TEST(Sequences, PairsAndPartitions) {
  const std::vector<int> v{1, 2, 3, 4, 5};
  // pairwise gives n-1 overlapping pairs, and none for a single item. partition cuts chunks of the
  // given size with a shorter last chunk, gives nothing for empty input and throws on size 0.
  EXPECT_EQ(pairwise(v), (std::vector<std::pair<int, int>>{{1, 2}, {2, 3}, {3, 4}, {4, 5}}));
  EXPECT_TRUE(pairwise(std::vector<int>{1}).empty());
  EXPECT_EQ(partition(2, v), (std::vector<std::vector<int>>{{1, 2}, {3, 4}, {5}}));
  EXPECT_EQ(partition(5, v), (std::vector<std::vector<int>>{{1, 2, 3, 4, 5}}));
  EXPECT_TRUE(partition(3, std::vector<int>{}).empty());
  EXPECT_THROW(partition(0, v), builtin::ValueError);
}

}  // namespace
}  // namespace revoziz::util
