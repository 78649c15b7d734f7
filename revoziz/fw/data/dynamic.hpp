// Dynamic metadata: presentation data of project-data entities that a web service keeps per
// entity UUID (titles, documentation, access thresholds, ordering; for tags also unit, scale,
// display template and radix), and its plain-map form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "revoziz/pd/device/v3/base.hpp"
#include "revoziz/util/doc/value.hpp"
#include "revoziz/util/ordered_map.hpp"
#include "revoziz/util/record.hpp"
#include "revoziz/util/uuid.hpp"

namespace revoziz::fw::data {

// The radix a value is shown in.
enum class Radix : std::uint8_t { BIN = 2, DEC = 10, HEX = 16 };
// "Base 2", "Base 10", "Base 16".
std::string_view title(Radix radix) noexcept;

struct Subject {
  util::Uuid id;
  std::optional<util::Uuid> group_id;
  std::string title;
  std::string doc;
  // On the access-level scale: with 100 only developers see and edit the item.
  std::int64_t visibility_threshold = 100;
  std::int64_t editing_threshold = 100;
  std::int64_t ordering_tier = 0;
  friend bool operator==(const Subject&, const Subject&) = default;
  static util::record::Schema<Subject> schema();
};

// An entity with no counterpart in firmware, grouping tags.
struct Group : Subject {
  friend bool operator==(const Group&, const Group&) = default;
  static util::record::Schema<Group> schema();
};

// How one parameter leaf is presented.
struct Tag : Subject {
  std::optional<std::string> unit;
  double factor = 1.0;
  double offset = 0.0;
  std::string template_ = "{}";
  std::optional<Radix> radix;
  friend bool operator==(const Tag&, const Tag&) = default;
  static util::record::Schema<Tag> schema();
};

struct Dynamic {
  util::OrderedMap<util::Uuid, Group> groups;
  util::OrderedMap<util::Uuid, Tag> tags;
  friend bool operator==(const Dynamic&, const Dynamic&) = default;
};

// The record as a map of its fields, leaving out those equal to their defaults (unless asked
// to keep them); UUIDs as texts, the radix as its number.
util::doc::Value simplify(const Group& g, bool keep_defaults = false);
util::doc::Value simplify(const Tag& t, bool keep_defaults = false);
// {"groups": {uuid: map}, "tags": {uuid: map}}.
util::doc::Value simplify(const Dynamic& d);
// The inverse of simplify(Dynamic), with every record validated; util::record::ValidationError
// for any failure, builtin::ValueError for a key that does not match its record's id.
Dynamic dynamic_from_doc(const util::doc::Value& v);

}  // namespace revoziz::fw::data
