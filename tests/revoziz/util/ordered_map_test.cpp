#include "revoziz/util/ordered_map.hpp"

#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Keys whose hashes all collide, so that every lookup past the first probes.
struct Colliding {
  int id;
  friend bool operator==(const Colliding&, const Colliding&) = default;
};

// Keys without std::hash: the map stays linear.
struct Plain {
  int id;
  friend bool operator==(const Plain&, const Plain&) = default;
};

}  // namespace

template <>
struct std::hash<Colliding> {
  std::size_t operator()(const Colliding&) const noexcept { return 7; }
};

namespace revoziz::util {
namespace {

// Every key is found with its value, in insertion order, and a second insert changes nothing.
template <class K>
void expect_holds(const OrderedMap<K, int>& m, const std::vector<K>& keys) {
  ASSERT_EQ(m.size(), keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(m.at_position(i).first, keys[i]) << i;
    const int* v = m.find(keys[i]);
    ASSERT_NE(v, nullptr) << i;
    EXPECT_EQ(*v, static_cast<int>(i)) << i;
  }
}

template <class K, class Make>
void check_growth(Make make, std::size_t n) {
  OrderedMap<K, int> m;
  std::vector<K> keys;
  for (std::size_t i = 0; i < n; ++i) {
    keys.push_back(make(static_cast<int>(i)));
    EXPECT_TRUE(m.insert(keys.back(), static_cast<int>(i)));
    EXPECT_FALSE(m.insert(keys.back(), -1));
    // Every earlier key stays found as the index grows past the few entries it scans linearly.
    if (i % 7 == 0) expect_holds(m, keys);
  }
  expect_holds(m, keys);
  EXPECT_FALSE(m.contains(make(static_cast<int>(n))));
  const OrderedMap<K, int> copy = m;
  expect_holds(copy, keys);
  EXPECT_EQ(copy, m);
}

TEST(OrderedMap, KeepsOrderAndFindsEveryKeyAtAnySize) {
  for (std::size_t n : {0u, 1u, 8u, 9u, 17u, 100u, 1000u}) {
    SCOPED_TRACE(n);
    check_growth<std::string>([](int i) { return "key " + std::to_string(i); }, n);
    check_growth<int>([](int i) { return i * 1024; }, n);
    check_growth<Colliding>([](int i) { return Colliding{i}; }, n);
    check_growth<Plain>([](int i) { return Plain{i}; }, n);
  }
}

TEST(OrderedMap, ReserveAndReplaceKeepTheIndexTrue) {
  OrderedMap<std::string, int> m;
  m.reserve(40);
  for (int i = 0; i < 30; ++i) m.insert(std::to_string(i), i);
  m.insert_or_assign("12", 120);
  m.insert_or_assign("new", 300);
  m.reserve(5);
  m.reserve(1000);
  ASSERT_EQ(m.size(), 31u);
  EXPECT_EQ(*m.find("12"), 120);
  EXPECT_EQ(m.at_position(12).first, "12");
  EXPECT_EQ(m.at_position(30).first, "new");
  for (int i = 0; i < 30; ++i) EXPECT_NE(m.find(std::to_string(i)), nullptr) << i;
}

}  // namespace
}  // namespace revoziz::util
