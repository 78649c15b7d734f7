/*
 * Turns a manifest's program array into plan items. Each node is charged against nesting, node,
 * entry and byte budgets. A node with a `cpu` list is split into one copy per ordinal range, and a
 * branch node is merged with each of its alternatives; both results are interpreted again one
 * level deeper. Every other node is parsed into a framework check, a product-family check or an
 * offer, which is appended to the caller's ProgramItems. One Interpreter serves the whole program,
 * so its counters and its cache of decoded settings members span every top-level node. Copies are
 * charged before they are made, so an oversized manifest stops with PlanTooLarge before the copy
 * is built.
 */
#include "revoziz/flashing/plan/program.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "revoziz/exceptions.hpp"
#include "revoziz/flashing/plan/settings_digests.hpp"
#include "revoziz/fw/manifest/manifest.hpp"
#include "revoziz/fw/package.hpp"
#include "revoziz/util/logging/logger.hpp"
#include "revoziz/util/logging/module_loggers.hpp"

namespace revoziz::flashing::plan {

namespace {

namespace doc = util::doc;
using Limit = std::optional<std::int64_t>;

// The function-local static looks the module logger up once, on first use.
auto& log() {
  static auto& logger = util::logging::module_logger("revoziz.flashing.plan");
  return logger;
}

// Branches nest, and every `cpu` split copies the node per range, so copies multiply with the
// depth; manifests deeper or larger than this are refused rather than followed. The node count
// alone does not bound the work, for a node may hold much: every value copied or made (node
// copies, ranges, allow-list entries) and every byte of text copied or of a member decoded is
// counted against one plan's budget as well.
constexpr int MAX_DEPTH = 32;
// Counts every call of interpret, including each `cpu` copy and each merged alternative, not only
// the nodes written in the manifest.
constexpr std::size_t MAX_NODES = 10000;
// 1 << 18 is 262144 values in all across one program, counted by count_entries.
constexpr std::size_t MAX_ENTRIES = std::size_t{1} << 18;
// 64 << 20 is 67108864 bytes of text, byte strings and decoded settings members, counted by
// count_bytes.
constexpr std::size_t MAX_BYTES = std::size_t{64} << 20;

// A plan over its budget; passed on past the parsers' own error logging.
class PlanTooLarge : public InvalidFileError {
 public:
  using InvalidFileError::InvalidFileError;
};

// Class names must match exactly. manifest_class_to_type searches this table linearly, so the
// order of its rows does not matter.
constexpr std::array<std::pair<std::string_view, ManifestNodeType>, 7> CLASSES{{
    {"Flash", ManifestNodeType::OfferMCUFW},
    {"FlashAlternatives", ManifestNodeType::Branch},
    {"FlashBlob", ManifestNodeType::OfferAssets},
    {"FlashMaster", ManifestNodeType::OfferMainMCUFW},
    {"MinFlashingVersionCheck", ManifestNodeType::FrameworkVersion},
    {"NameCheck", ManifestNodeType::ProductFamily},
    {"WriteSettings", ManifestNodeType::OfferSettings},
}};

std::string node_text(const doc::Value& node) { return doc::repr(node, 400); }

// Marked noreturn so that callers may go on to use a value right after a failed shape check. The
// message names the offending key and quotes the node.
[[noreturn]] void bad_shape(const doc::Value& node, std::string_view what) {
  throw InvalidFileError(fmt::format("Invalid {} in flashing program node: {}.", what, node_text(node)));
}

// Python's truth of a manifest value: none, false, 0, and empty texts and containers are empty.
bool is_empty(const doc::Value& v) {
  switch (v.kind()) {
    case doc::Value::Kind::Null: return true;
    case doc::Value::Kind::Bool: return !v.as_bool();
    case doc::Value::Kind::Real: return v.as_real() == 0.0;
    case doc::Value::Kind::Text: return v.as_text().empty();
    case doc::Value::Kind::Bytes: return v.as_bytes().empty();
    case doc::Value::Kind::Array: return v.as_array().empty();
    case doc::Value::Kind::Map: return v.as_map().empty();
    // Only integers reach here. A large unsigned value does not fit int64 and is nonzero, so it
    // counts as non-empty without being read.
    default: return v.is_large_unsigned() ? false : v.as_int64() == 0;
  }
}

// A missing or null key gives no limit, and so does 0. A non-integer, or an integer too large for
// int64, raises InvalidFileError. For example, "mcu_ordinal_min": 0 gives no lower limit, and
// "mcu_ordinal_max": 3 gives 3.
Limit limit_of(const doc::Map& node, std::string_view key) {
  const doc::Value* v = node.find(key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (!v->is_integer() || v->is_large_unsigned()) bad_shape(doc::Value(node), key);
  if (v->as_int64() == 0) return std::nullopt;  // 0 means no limit
  return v->as_int64();
}

std::int64_t ordinal_of(const doc::Value& v, const doc::Map& node) {
  if (!v.is_integer() || v.is_large_unsigned()) bad_shape(doc::Value(node), "cpu");
  return v.as_int64();
}

// An unset limit is open on that side.
struct Range {
  Limit min, max;
  friend bool operator==(const Range&, const Range&) = default;
};

// Takes the higher of the two minimums and the lower of the two maximums; an open limit yields the
// other side's. For example, {2, none} ∩ {none, 5} is {2, 5}, while {1, 3} ∩ {4, 6} is {4, 3},
// which split_ranges drops as contradictory.
Range intersect(const Range& a, const Range& b) {
  auto higher = [](Limit x, Limit y) -> Limit {
    if (!x) return y;
    if (!y) return x;
    return std::max(*x, *y);
  };
  auto lower = [](Limit x, Limit y) -> Limit {
    if (!x) return y;
    if (!y) return x;
    return std::min(*x, *y);
  };
  return {higher(a.min, b.min), lower(a.max, b.max)};
}

// The node's distinct ordinal ranges, ascending (open limits first), contradictory ones dropped.
std::vector<Range> split_ranges(const doc::Map& node) {
  // Only called once interpret has found `cpu`, so the dereference has a value. A `cpu` that is
  // not an array, null included, raises InvalidFileError.
  const doc::Value& cpu = *node.find("cpu");
  if (!cpu.is_array()) bad_shape(doc::Value(node), "cpu");
  // The node's own limits clip every entry of the list.
  const Range own{limit_of(node, "mcu_ordinal_min"), limit_of(node, "mcu_ordinal_max")};
  std::vector<Range> out;
  for (const doc::Value& entry : cpu.as_array()) {
    Range range;
    if (entry.is_array()) {
      if (entry.as_array().size() != 2) bad_shape(doc::Value(node), "cpu");
      // A two-item entry [a, b] is a range, and a bare number n stands for [n, n].
      range = {ordinal_of(entry.as_array()[0], node), ordinal_of(entry.as_array()[1], node)};
    } else {
      const auto n = ordinal_of(entry, node);
      range = {n, n};
    }
    for (Limit* l : {&range.min, &range.max}) {
      // 0 inside a `cpu` entry is open, as in limit_of, so [0, 3] becomes {none, 3}.
      if (*l == 0) l->reset();
    }
    range = intersect(range, own);
    // For example, cpu [5] on a node with mcu_ordinal_max 3 intersects to {5, 3} and is skipped.
    if (range.min && range.max && *range.min > *range.max) {
      log().debug("Ignoring self-contradictory MCU ordinal range.");
      continue;
    }
    out.push_back(range);
  }
  // Open limits sort as the extremes, so equal ranges meet and are dropped in one pass.
  auto key = [](const Range& r) {
    // An open minimum sorts first and an open maximum sorts last, so {none, 3} comes before {1,
    // 3}.
    return std::pair(r.min.value_or(INT64_MIN), r.max.value_or(INT64_MAX));
  };
  std::sort(out.begin(), out.end(), [&](const Range& a, const Range& b) { return key(a) < key(b); });
  // std::unique removes only adjacent equal ranges, which the sort provides. So cpu [2, [2, 2]]
  // yields one range {2, 2}, and therefore one interpreted copy.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Copies every entry except those whose text key equals `key`; non-text keys are always kept.
doc::Map without(const doc::Map& node, std::string_view key) {
  doc::Map out;
  out.reserve(node.size());
  for (const auto& e : node) {
    if (!(e.key.is_text() && e.key.as_text() == key)) out.push_back(e.key, e.value);
  }
  return out;
}

bool is_alternatives(const doc::Value& key) { return key.is_text() && key.as_text() == "alternatives"; }

// A map's entries ordered by key, so that a merge looks keys up in logarithmic time.
class KeyIndex {
 public:
  // Holds pointers into `map`, so the map must outlive the index and stay unchanged while it is
  // used.
  explicit KeyIndex(const doc::Map& map) {
    entries_.reserve(map.size());
    for (const auto& e : map) entries_.push_back(&e);
    std::sort(entries_.begin(), entries_.end(),
              [](const doc::Entry* a, const doc::Entry* b) { return compare(a->key, b->key) < 0; });
  }
  const doc::Value* find(const doc::Value& key) const {
    const auto it = std::lower_bound(
        entries_.begin(), entries_.end(), key,
        [](const doc::Entry* e, const doc::Value& k) { return compare(e->key, k) < 0; });
    // lower_bound lands on the first key not less than `key`; the equality test turns a near miss
    // into null.
    return it != entries_.end() && compare((*it)->key, key) == 0 ? &(*it)->value : nullptr;
  }

 private:
  std::vector<const doc::Entry*> entries_;
};

// Every key of either node; a branch's list is followed by the alternative's, any other value
// of the alternative wins; empty results are left out. The branch's alternatives stay behind.
doc::Map merge(const doc::Map& branch, const KeyIndex& branch_keys, const doc::Map& alternative) {
  // The alternative's index is built per call, while the caller builds the branch's index once and
  // reuses it for every alternative.
  const KeyIndex alternative_keys(alternative);
  doc::Map out;
  // For example, branch conditions [[1,2,3,4]] with alternative conditions [[5,6,7,8]] join in
  // that order. A branch file "a.hex" with an alternative file "b.hex" gives "b.hex". An
  // alternative file "" is empty, so "a.hex" stays. A key that is empty on both sides is omitted.
  auto take = [&](const doc::Value& key, const doc::Value* b, const doc::Value* a) {
    const bool has_b = b != nullptr && !is_empty(*b);
    const bool has_a = a != nullptr && !is_empty(*a);
    if (has_b && has_a) {
      if (b->is_array() && a->is_array()) {
        doc::Array joined = b->as_array();
        for (const auto& item : a->as_array()) joined.push_back(item);
        out.push_back(key, doc::Value(std::move(joined)));
      } else {
        out.push_back(key, *a);
      }
    } else if (has_b) {
      out.push_back(key, *b);
    } else if (has_a) {
      out.push_back(key, *a);
    }
  };
  for (const auto& e : branch) {
    // Skipping the branch's alternatives keeps the merged node from expanding the same list again.
    if (is_alternatives(e.key)) continue;
    take(e.key, &e.value, alternative_keys.find(e.key));
  }
  for (const auto& e : alternative) {
    // An alternative's own `alternatives` key never counts as shared, so it is always taken, and
    // an alternative can itself be a branch.
    const bool in_branch = branch_keys.find(e.key) != nullptr && !is_alternatives(e.key);
    if (!in_branch) take(e.key, nullptr, &e.value);
  }
  return out;
}

// A class entry that is missing or empty (none, an empty text) classifies nothing.
bool unclassified(const doc::Map& node) {
  // Used both for plain nodes and for each alternative before it is merged.
  const doc::Value* cls = node.find(fw::manifest::KEY_CLASS);
  return cls == nullptr || is_empty(*cls);
}

// Keeps references to the archive path and the output, so both must outlive it. Its counters and
// cache accumulate over every node it interprets.
class Interpreter {
 public:
  Interpreter(const std::filesystem::path& archive, ProgramItems& out)
      : archive_(archive), archive_name_(archive.filename().string()), out_(out) {}

  // Top-level nodes have depth 0; each `cpu` split and each branch merge adds one.
  void interpret(const doc::Value& node, int depth) {
    if (depth > MAX_DEPTH) {
      throw InvalidFileError(fmt::format("Flashing program of {} nested deeper than {} levels.",
                                         archive_name_, MAX_DEPTH));
    }
    // The count rises before the node is examined, so a node that later fails still counts.
    if (++nodes_ > MAX_NODES) {
      throw InvalidFileError(
          fmt::format("Flashing program of {} has more than {} nodes.", archive_name_, MAX_NODES));
    }
    if (!node.is_map()) {
      throw InvalidFileError(fmt::format("Unclassified flashing program node: {}.", node_text(node)));
    }
    const doc::Map& map = node.as_map();
    // After the split, each copy lacks `cpu`, so its own call goes on to class handling. An empty
    // `cpu` list, or one whose ranges all contradict, produces nothing.
    if (const doc::Value* cpu = map.find("cpu")) {
      if (cpu->is_array()) count_entries(cpu->as_array().size());
      const doc::Map rest = without(map, "cpu");
      for (const Range& range : split_ranges(map)) {
        charge(rest);
        doc::Map copy = rest;
        // The node's own limits were already folded into the range, so overwriting them loses
        // nothing. An open side is stored as null, which limit_of reads as no limit.
        copy.insert_or_assign("mcu_ordinal_min", range.min ? doc::Value(*range.min) : doc::Value());
        copy.insert_or_assign("mcu_ordinal_max", range.max ? doc::Value(*range.max) : doc::Value());
        interpret(doc::Value(std::move(copy)), depth + 1);
      }
      return;
    }
    const doc::Value* cls = map.find(fw::manifest::KEY_CLASS);
    // Short-circuit order matters: unclassified returns false only when the class entry exists, so
    // `cls` is non-null by the time its kind is tested. A numeric class is refused too.
    if (unclassified(map) || !cls->is_text()) {
      throw InvalidFileError(fmt::format("Unclassified flashing program node: {}.", node_text(node)));
    }
    const auto type = manifest_class_to_type(cls->as_text());
    if (!type) {
      throw InvalidFileError(
          fmt::format("Unknown class of flashing program node: {}.", cls->as_text()));
    }
    if (*type == ManifestNodeType::Branch) {
      const doc::Value* alternatives = map.find("alternatives");
      // A branch without alternatives, or with null ones, yields no items.
      if (alternatives == nullptr || alternatives->is_null()) return;
      if (!alternatives->is_array()) bad_shape(node, "alternatives");
      const KeyIndex branch_keys(map);
      for (const doc::Value& alternative : alternatives->as_array()) {
        // Without a class of its own it would inherit the branch's and silently do nothing.
        if (!alternative.is_map() || unclassified(alternative.as_map())) {
          throw InvalidFileError(
              fmt::format("Unclassified flashing program node: {}.", node_text(alternative)));
        }
        // The merge copies the branch minus its alternatives, plus the alternative, so exactly
        // those two are charged for each alternative.
        charge(map, "alternatives");
        charge(alternative.as_map());
        interpret(doc::Value(merge(map, branch_keys, alternative.as_map())), depth + 1);
      }
      return;
    }
    // The offer and each allow-list entry its conditions make.
    if (manifest_node_to_payload_type(*type)) {
      const doc::Value* conditions = map.find("conditions");
      // One entry for the offer plus one per condition, matching the allow-list that offer builds.
      // Checks and branches are not counted here.
      count_entries(1 + (conditions && conditions->is_array() ? conditions->as_array().size() : 0));
    }
    // Budget and code errors pass on unlogged. Any other Error is logged with the node's kind and
    // raw data and then rethrown. Exceptions outside Error pass without a log.
    try {
      parse(*type, map);
    } catch (const PlanTooLarge&) {
      throw;
    } catch (const ProductCodeError&) {
      throw;
    } catch (const ProjectVersionCodeError&) {
      throw;
    } catch (const Error&) {
      log().error("Failed to represent {} in \u201c{}\u201d.", name(*type), archive_name_);
      log().debug("Raw data for offending manifest node: {}.", node_text(node));
      throw;
    }
  }

 private:
  // A framework node with a missing or null version yields a check with target 0.
  void parse(ManifestNodeType type, const doc::Map& node) {
    switch (type) {
      case ManifestNodeType::FrameworkVersion: {
        const doc::Value* v = node.find("version");
        std::int64_t target = 0;
        if (v != nullptr && !v->is_null()) {
          if (!v->is_integer() || v->is_large_unsigned()) bad_shape(doc::Value(node), "version");
          target = v->as_int64();
        }
        out_.frameworks.emplace_back(target);
        return;
      }
      case ManifestNodeType::ProductFamily:
        out_.products.emplace_back(family(node));
        return;
      default:
        out_.offers.push_back(offer(type, node));
        return;
    }
  }

  // If the second from_str also rejects the code, its ProductCodeError leaves here, and interpret
  // rethrows it without logging.
  id::ProductFamily family(const doc::Map& node) {
    const doc::Value* v = node.find("name");
    if (v == nullptr || !v->is_text()) bad_shape(doc::Value(node), "name");
    const std::string& code = v->as_text();
    try {
      return id::ProductFamily::from_str(code);
    } catch (const ProductCodeError&) {
      // An obsolete code is translated; anything else stays an error.
    }
    const id::ProductFamily current = id::ProductFamily::from_str(code, true);
    log().warning("File {} uses obsolete product family code \u201c{}\u201d. The current code is \u201c{}\u201d.",
                  archive_name_, code, current.text());
    return current;
  }

  // A settings offer gets its digests and no allow-list. Every other offer gets its own project
  // from the file name first, then one entry per condition.
  Offer offer(ManifestNodeType type, const doc::Map& node) {
    const doc::Value* file = node.find("file");
    if (file == nullptr || !file->is_text() || file->as_text().empty()) {
      bad_shape(doc::Value(node), "file");
    }
    Offer o;
    o.payload_type = *manifest_node_to_payload_type(type);
    // `path` joins with the platform's separator, while `member` always uses "/" to name the
    // archive member.
    o.path = std::filesystem::path("software") / file->as_text();
    const std::string member = "software/" + file->as_text();
    o.mcu_main = type == ManifestNodeType::OfferMainMCUFW;
    // These are the limits a `cpu` split wrote into the copy, or the node's own when there was no
    // split.
    o.mcu_ordinal_min = limit_of(node, "mcu_ordinal_min");
    o.mcu_ordinal_max = limit_of(node, "mcu_ordinal_max");
    if (type == ManifestNodeType::OfferSettings) {
      try {
        o.compatlists = settings_of(member);
      } catch (const PlanTooLarge&) {
        throw;
      } catch (const Error&) {
        log().warning("No interpretive compatibility ID in offered file \u201c{}\u201d inside \u201c{}\u201d.",
                      member, archive_name_);
        throw;
      }
      return o;
    }
    std::optional<id::KVID> own;
    try {
      // Only the file name of the path is parsed; the "software" folder plays no part.
      own = id::KVID::from_path(o.path.filename().string());
    } catch (const Error&) {
      log().warning(
          "There is no project compatibility ID in the offered file \u201c{}\u201d inside \u201c{}\u201d.",
          o.path.filename().string(), archive_name_);
      throw;
    }
    // The own entry is built with version 0.
    o.kvid_allowlist.emplace_back(own->project(), id::KVVersion(0));
    if (const doc::Value* conditions = node.find("conditions"); conditions && !conditions->is_null()) {
      if (!conditions->is_array()) bad_shape(doc::Value(node), "conditions");
      for (const doc::Value& c : conditions->as_array()) {
        if (!c.is_array() || c.as_array().size() != 4) bad_shape(doc::Value(node), "conditions");
        std::array<std::uint64_t, 4> numbers{};
        for (std::size_t i = 0; i < 4; ++i) {
          const doc::Value& n = c.as_array()[i];
          // Negative values and values beyond int64 are refused, so the cast to unsigned keeps
          // each number unchanged.
          if (!n.is_integer() || n.is_large_unsigned() || n.as_int64() < 0) {
            bad_shape(doc::Value(node), "conditions");
          }
          numbers[i] = static_cast<std::uint64_t>(n.as_int64());
        }
        // Each condition is four numbers, read in the namespace of the file's own project.
        o.kvid_allowlist.push_back(id::KVID::from_tuple(numbers, own->project().namespace_id()));
      }
    }
    return o;
  }

  // A settings member is decoded once however many offers name it.
  const CompatLists& settings_of(const std::string& member) {
    // std::map nodes do not move, so the returned reference stays valid as members are added;
    // offer copies the lists from it.
    if (const auto it = settings_.find(member); it != settings_.end()) return it->second;
    const auto bytes = fw::get_bytestream(archive_, member);
    // Bytes are charged only when a member is first read; later offers naming the same member cost
    // nothing.
    count_bytes(bytes->size());
    return settings_.emplace(member, settings_compat_lists(*bytes)).first->second;
  }

  // Entries accumulate across the whole program; the first call that passes the bound throws.
  void count_entries(std::size_t n) {
    entries_ += n;
    if (entries_ > MAX_ENTRIES) {
      throw PlanTooLarge(fmt::format("Planning {} would make more than {} entries.", archive_name_,
                                     MAX_ENTRIES));
    }
  }
  void count_bytes(std::size_t n) {
    bytes_ += n;
    if (bytes_ > MAX_BYTES) {
      throw PlanTooLarge(fmt::format("Planning {} would copy or decode more than {} bytes.",
                                     archive_name_, MAX_BYTES));
    }
  }
  // What a copy of the value costs, counted before it is made; the walk stops at the bound.
  void charge(const doc::Value& v) {
    count_entries(1);
    switch (v.kind()) {
      case doc::Value::Kind::Text: count_bytes(v.as_text().size()); break;
      case doc::Value::Kind::Bytes: count_bytes(v.as_bytes().size()); break;
      case doc::Value::Kind::Array:
        for (const auto& item : v.as_array()) charge(item);
        break;
      case doc::Value::Kind::Map: charge(v.as_map()); break;
      default: break;
    }
  }
  // The default empty key skips nothing.
  void charge(const doc::Map& map, std::string_view skipped_key = {}) {
    for (const auto& e : map) {
      if (!skipped_key.empty() && e.key.is_text() && e.key.as_text() == skipped_key) continue;
      charge(e.key);
      charge(e.value);
    }
  }

  const std::filesystem::path& archive_;
  std::string archive_name_;
  ProgramItems& out_;
  std::size_t nodes_ = 0;
  std::size_t entries_ = 0;
  std::size_t bytes_ = 0;
  // Keyed by the archive member name.
  std::map<std::string, CompatLists> settings_;
};

}  // namespace

std::string_view name(ManifestNodeType type) noexcept {
  switch (type) {
    case ManifestNodeType::Branch: return "Branch";
    case ManifestNodeType::ProductFamily: return "ProductFamily";
    case ManifestNodeType::FrameworkVersion: return "FrameworkVersion";
    case ManifestNodeType::OfferMainMCUFW: return "OfferMainMCUFW";
    case ManifestNodeType::OfferMCUFW: return "OfferMCUFW";
    case ManifestNodeType::OfferSettings: return "OfferSettings";
    case ManifestNodeType::OfferAssets: return "OfferAssets";
  }
  // Reached only for a value outside the enumerators.
  return "?";
}

std::optional<ManifestNodeType> manifest_class_to_type(std::string_view class_name) noexcept {
  for (const auto& [text, type] : CLASSES) {
    if (text == class_name) return type;
  }
  return std::nullopt;
}

// Both kinds of firmware offer map to FIRMWARE; Offer::mcu_main tells them apart.
std::optional<PayloadType> manifest_node_to_payload_type(ManifestNodeType type) noexcept {
  switch (type) {
    case ManifestNodeType::OfferAssets: return PayloadType::ASSETS;
    case ManifestNodeType::OfferMCUFW:
    case ManifestNodeType::OfferMainMCUFW: return PayloadType::FIRMWARE;
    case ManifestNodeType::OfferSettings: return PayloadType::SETTINGS;
    default: return std::nullopt;
  }
}

// A throw leaves in `out` whatever the earlier nodes appended.
void interpret_program(const util::doc::Array& program, const std::filesystem::path& archive,
                       ProgramItems& out) {
  Interpreter interpreter(archive, out);
  for (const auto& node : program) interpreter.interpret(node, 0);
}

}  // namespace revoziz::flashing::plan
