// Small configurations built in place, for the rules that one member or composite shows.
#pragma once

#include <string>
#include <vector>

#include <fmt/format.h>

#include "revoziz/fw/data/references.hpp"
#include "revoziz/util/doc/value.hpp"
#include "revoziz/util/record.hpp"

namespace revoziz::testing::configs {

namespace doc = util::doc;

// A distinct version-4 UUID text per number.
inline std::string uid(int n) { return fmt::format("{:08x}-0000-4000-8000-{:012x}", n, n); }
inline std::string ptr(const char* kind, int n) { return fmt::format("{}[{}]", kind, uid(n)); }

// Entities used by the configurations below.
inline constexpr int COMPOSITE = 1;
inline constexpr int MEMBER = 2;
inline constexpr int CONSTANT = 3;
inline constexpr int ENUM = 4;
inline constexpr int VARIANT = 5;
inline constexpr int BITFIELD = 6;
inline constexpr int BIT = 7;
inline constexpr int INNER = 8;
inline constexpr int INNER_MEMBER = 9;
inline constexpr int UNION = 10;
inline constexpr int UNION_MEMBER = 11;

// A configuration with a constant, an enum, a bit field, a nested composite and a union, and
// one composite holding `member` (with the extra composite fields).
inline doc::Value config_with(doc::Value member, doc::Map composite = {}) {
  doc::Map members;
  members.push_back(doc::Value(uid(MEMBER)), std::move(member));
  composite.push_back(doc::Value("members"), doc::Value(std::move(members)));
  return doc::Value(doc::Map{
      {"constants", doc::Map{{uid(CONSTANT), doc::Map{{"value", 2}, {"domain", "fwparam"}}}}},
      {"enums", doc::Map{{uid(ENUM), doc::Map{{"domain", "fwparam"},
                                              {"variants", doc::Map{{uid(VARIANT), doc::Map{{"value", 1}}}}}}}}},
      {"bitfields", doc::Map{{uid(BITFIELD), doc::Map{{"domain", "fwparam"},
                                                      {"variants", doc::Map{{uid(BIT), doc::Map{{"value", 0}}}}}}}}},
      {"composite_types",
       doc::Map{{uid(COMPOSITE), doc::Value(std::move(composite))},
                {uid(INNER), doc::Map{{"members", doc::Map{{uid(INNER_MEMBER), doc::Map{{"datatype", "u8"}}}}}}}}},
      {"union_types",
       doc::Map{{uid(UNION), doc::Map{{"members", doc::Map{{uid(UNION_MEMBER), doc::Map{{"datatype", "u8"}}}}}}}}},
  });
}

// Every failure of a call as "path: message"; empty when it passes.
template <class Fn>
std::vector<std::string> failures_of(Fn&& fn) {
  try {
    fn();
  } catch (const util::record::ValidationError& e) {
    std::vector<std::string> out;
    for (const auto& f : e.failures()) out.push_back(util::record::to_string(f.path) + ": " + f.message);
    return out;
  }
  return {};
}

inline std::vector<std::string> pass1_failures(const doc::Value& config) {
  return failures_of([&] { (void)util::record::read<fw::data::Pass1Configuration>(config); });
}
inline std::vector<std::string> pass2_failures(const doc::Value& config) {
  return failures_of([&] { (void)fw::data::parse_c1(util::record::read<fw::data::Pass1Configuration>(config)); });
}

// The record path of the member of config_with, then a field of it.
inline std::string member_path(const std::string& field) {
  return fmt::format("composite_types['{}'].members['{}'].{}", uid(COMPOSITE), uid(MEMBER), field);
}

}  // namespace revoziz::testing::configs
