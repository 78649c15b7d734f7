/*
 * Tests Number, which holds an integer across the int64 and uint64 ranges or a real. It keeps the
 * kind for text and document form, but compares and hashes by exact numeric value. Also tests
 * InternalKey, which compares by identity unless a subclass overrides equals, and which from_doc
 * never builds from data.
 */
#include "revoziz/util/number.hpp"

#include <cmath>
#include <limits>
#include <unordered_set>

#include <gtest/gtest.h>

#include "revoziz/exceptions.hpp"

#include "revoziz/util/internal_key.hpp"

namespace revoziz::util {
namespace {

using doc::Map;
using doc::Value;

TEST(Number, KeepsIntegersAndRealsApartButComparesThemAsValues) {
  const Number one = Number::from_doc(Value(1));
  const Number one_real = Number::from_doc(Value(1.0));
  EXPECT_TRUE(one.is_integer());
  EXPECT_TRUE(one_real.is_real());
  // 1 and 1.0 are equal with equal hashes, so the unordered_set keeps one of them plus 2, giving
  // 2.
  EXPECT_EQ(one, one_real);
  EXPECT_EQ(one.hash(), one_real.hash());
  EXPECT_EQ(one.to_string(), "1");
  EXPECT_EQ(one_real.to_string(), "1.0");
  EXPECT_EQ(one.to_doc(), Value(1));
  EXPECT_EQ(one_real.to_doc(), Value(1.0));
  std::unordered_set<Number> set{one, one_real, Number(2)};
  EXPECT_EQ(set.size(), 2u);
}

TEST(Number, ValidatesByTheFieldRules) {
  constexpr auto lowest = std::numeric_limits<std::int64_t>::min();
  constexpr auto highest = std::numeric_limits<std::uint64_t>::max();
  // Bools are held as integers 0 and 1. A map whose only key is "real" gives the kind of its
  // value. Every refused input throws TypeError with the same message.
  const struct {
    const char* name;
    Value input;
    Value held;
  } accepted[] = {
      {"integer", Value(5), Value(5)},
      {"real", Value(2.5), Value(2.5)},
      {"true", Value(true), Value(1)},
      {"false", Value(false), Value(0)},
      {"lowest i64", Value(lowest), Value(lowest)},
      {"highest u64", Value(highest), Value(highest)},
      {"real mapping", Value(Map{{"real", 7}}), Value(7)},
      {"real mapping of a real", Value(Map{{"real", 7.0}}), Value(7.0)},
  };
  for (const auto& c : accepted) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Number::from_doc(c.input).to_doc(), c.held);
  }
  const struct {
    const char* name;
    Value input;
  } refused[] = {
      {"text", Value("1")},
      {"null", Value()},
      {"list", Value(doc::Array{1})},
      {"real and imag", Value(Map{{"real", 1}, {"imag", 0}})},
      {"other key", Value(Map{{"value", 1}})},
      {"empty mapping", Value(Map{})},
      {"real of a text", Value(Map{{"real", "1"}})},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    try {
      Number::from_doc(c.input);
      ADD_FAILURE() << "accepted";
    } catch (const builtin::TypeError& e) {
      EXPECT_STREQ(e.what(), "Not a real number.");
    }
  }
}

TEST(Number, OrdersExactlyAcrossKindsAndTheWholeRange) {
  constexpr auto lowest = std::numeric_limits<std::int64_t>::min();
  constexpr auto highest = std::numeric_limits<std::uint64_t>::max();
  const double two63 = 9223372036854775808.0;
  EXPECT_LT(Number(lowest), Number(highest));
  EXPECT_LT(Number(-1), Number(highest));
  // 2^63 fits both a uint64 and a double exactly, so the two are equal.
  EXPECT_EQ(Number(std::uint64_t{1} << 63), Number(two63));
  // 2^63 - 1 is not representable as a double; rounding would call them equal.
  EXPECT_LT(Number(std::numeric_limits<std::int64_t>::max()), Number(two63));
  // The double 2^64 is one above the uint64 maximum, so an exact comparison says less. Rounding
  // the integer to a double would call them equal.
  EXPECT_NE(Number(highest), Number(18446744073709551616.0));
  EXPECT_LT(Number(highest), Number(18446744073709551616.0));
  EXPECT_EQ(Number(lowest), Number(-two63));
  EXPECT_LT(Number(2), Number(2.5));
  EXPECT_GT(Number(-2), Number(-2.5));
  EXPECT_LT(Number(-3), Number(-2.5));
  // NaN is unequal to itself, as with plain doubles.
  EXPECT_FALSE(Number(std::nan("")) == Number(std::nan("")));
  EXPECT_EQ(Number(0), Number(-0.0));
  EXPECT_EQ(Number(highest).as_uint64(), highest);
  // as_uint64 and as_int64 return an empty optional when the value does not fit, and also for a
  // real even if it is integral.
  EXPECT_FALSE(Number(-1).as_uint64().has_value());
  EXPECT_FALSE(Number(1.0).as_int64().has_value());
}

// Every FixedKey equals every other FixedKey and all share one hash, so distinct instances act as
// one key.
struct FixedKey : InternalKey {
  bool equals(const InternalKey& other) const noexcept override {
    return dynamic_cast<const FixedKey*>(&other) != nullptr;
  }
  std::size_t hash() const noexcept override { return 42; }
};

TEST(InternalKey, ComparesByIdentityUnlessTheKindSaysOtherwise) {
  const auto a = std::make_shared<InternalKey>();
  const auto b = std::make_shared<InternalKey>();
  // a is given twice but counted once, and b is a separate key, giving 2.
  std::unordered_set<InternalKeyPtr, InternalKeyHash, InternalKeyEqual> keys{a, b, a};
  EXPECT_EQ(keys.size(), 2u);
  EXPECT_TRUE(InternalKeyEqual{}(a, a));
  EXPECT_FALSE(InternalKeyEqual{}(a, b));
  const InternalKeyPtr f1 = std::make_shared<FixedKey>();
  const InternalKeyPtr f2 = std::make_shared<FixedKey>();
  EXPECT_TRUE(InternalKeyEqual{}(f1, f2));
  EXPECT_FALSE(InternalKeyEqual{}(f1, a));
  try {
    // Text is refused whatever its form, so internal keys cannot come from a document.
    InternalKey::from_doc(Value("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa"));
    ADD_FAILURE();
  } catch (const builtin::TypeError& e) {
    EXPECT_STREQ(e.what(), "Not an internally generated key.");
  }
}

}  // namespace
}  // namespace revoziz::util
