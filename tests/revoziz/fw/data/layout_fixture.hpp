// Small configurations for layout and codec cases, built in place, and the layout of a padded
// composite written as a line: "a 0, pad 3 at 1, b 4".
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "configs.hpp"
#include "revoziz/fw/data/layout.hpp"

namespace revoziz::testing::layout {

using configs::uid;
namespace doc = util::doc;
namespace data = fw::data;

// Appends name_base and datatype after any extra fields the caller passes, so alignment,
// array_length or value fields come first in the member's map and the two naming fields are always
// present.
inline doc::Map member(const std::string& name, const std::string& datatype, doc::Map extra = {}) {
  extra.push_back(doc::Value("name_base"), doc::Value(name));
  extra.push_back(doc::Value("datatype"), doc::Value(datatype));
  return extra;
}

// Entities by number; members are (number, fields) in order.
class Builder {
 public:
  // The word size is kept apart from metadata_ and only joins the metadata in load(), so
  // metadata() can replace the rest without losing it.
  explicit Builder(std::int64_t word_size = 4) : word_size_(word_size) {}

  // Members are keyed by uid(k) in the order given. The entity goes under uid(n) with any extra
  // fields, such as interface, type_number or safe, next to its members map.
  Builder& composite(int n, std::vector<std::pair<int, doc::Map>> members, doc::Map extra = {}) {
    doc::Map ms;
    for (auto& [k, m] : members) ms.push_back(doc::Value(uid(k)), doc::Value(std::move(m)));
    extra.push_back(doc::Value("members"), doc::Value(std::move(ms)));
    composites_.push_back(doc::Value(uid(n)), doc::Value(std::move(extra)));
    return *this;
  }
  Builder& union_type(int n, std::vector<std::pair<int, doc::Map>> members) {
    doc::Map ms;
    for (auto& [k, m] : members) ms.push_back(doc::Value(uid(k)), doc::Value(std::move(m)));
    unions_.push_back(doc::Value(uid(n)), doc::Value(doc::Map{{"members", doc::Value(std::move(ms))}}));
    return *this;
  }
  // Adds a whole top-level section such as enums or bitfields; load() appends these after the
  // three fixed sections.
  Builder& section(const std::string& name, doc::Map content) {
    extra_.push_back(doc::Value(name), doc::Value(std::move(content)));
    return *this;
  }
  Builder& metadata(doc::Map m) {
    metadata_ = std::move(m);
    return *this;
  }

  // Copies all state into one root map and runs it through load_configuration. Because it copies,
  // one builder can be loaded more than once.
  data::Pass2Configuration load() const {
    doc::Map meta = metadata_;
    meta.push_back(doc::Value("word_size"), doc::Value(word_size_));
    doc::Map root{{"metadata", doc::Value(std::move(meta))},
                  {"composite_types", doc::Value(composites_)},
                  {"union_types", doc::Value(unions_)}};
    for (const auto& [k, v] : extra_) root.push_back(k, v);
    return data::load_configuration(doc::Value(std::move(root)));
  }

 private:
  std::int64_t word_size_;
  doc::Map composites_, unions_, extra_, metadata_;
};

// Labels padding and checksums by their key kind and unions by start and size. Any other member
// gets its name_base and start. A padding key spanning bytes 1 to 4 gives "pad 3 at 1".
inline std::string describe(const data::Pass2Configuration& c2, const data::AnnotatedMember& a) {
  namespace v3 = pd::device::v3;
  const auto size = a.end - a.start;
  if (a.key.is<v3::PaddingKey>()) return fmt::format("pad {} at {}", size, a.start);
  if (a.key.is<v3::TypeNumberKey>()) return fmt::format("type number {}", a.start);
  if (a.key.is<v3::SafeChecksumKey>()) return fmt::format("safe checksum {}", a.start);
  if (a.key.is<v3::UnsafeChecksumKey>()) return fmt::format("closing checksum {}", a.start);
  if (data::entry_is_union(a.member)) return fmt::format("union {} ({} bytes)", a.start, size);
  (void)c2;
  return fmt::format("{} {}", a.member.name_base, a.start);
}

inline std::string layout_of(const data::Pass2Configuration& c2, const data::Pass2CompositeType& c) {
  std::string out;
  // Keeps the order of annotate_composite_byte_limits and puts ", " between labels, so the string
  // reads front to back through the composite.
  for (const auto& a : data::annotate_composite_byte_limits(c2, c)) {
    if (!out.empty()) out += ", ";
    out += describe(c2, a);
  }
  return out;
}

}  // namespace revoziz::testing::layout
