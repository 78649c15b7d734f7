#include "revoziz/flashing/plan/program.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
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

auto& log() {
  static auto& logger = util::logging::module_logger("revoziz.flashing.plan");
  return logger;
}

// Branches nest, and every `cpu` split copies the node per range, so copies multiply with the
// depth; manifests deeper or larger than this are refused rather than followed.
constexpr int MAX_DEPTH = 32;
constexpr std::size_t MAX_NODES = 10000;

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
    default: return v.is_large_unsigned() ? false : v.as_int64() == 0;
  }
}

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

struct Range {
  Limit min, max;
  friend bool operator==(const Range&, const Range&) = default;
};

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
  const doc::Value& cpu = *node.find("cpu");
  if (!cpu.is_array()) bad_shape(doc::Value(node), "cpu");
  const Range own{limit_of(node, "mcu_ordinal_min"), limit_of(node, "mcu_ordinal_max")};
  std::vector<Range> out;
  for (const doc::Value& entry : cpu.as_array()) {
    Range range;
    if (entry.is_array()) {
      if (entry.as_array().size() != 2) bad_shape(doc::Value(node), "cpu");
      range = {ordinal_of(entry.as_array()[0], node), ordinal_of(entry.as_array()[1], node)};
    } else {
      const auto n = ordinal_of(entry, node);
      range = {n, n};
    }
    for (Limit* l : {&range.min, &range.max}) {
      if (*l == 0) l->reset();
    }
    range = intersect(range, own);
    if (range.min && range.max && *range.min > *range.max) {
      log().debug("Ignoring self-contradictory MCU ordinal range.");
      continue;
    }
    if (std::find(out.begin(), out.end(), range) == out.end()) out.push_back(range);
  }
  std::sort(out.begin(), out.end(), [](const Range& a, const Range& b) {
    return std::pair(a.min.value_or(INT64_MIN), a.max.value_or(INT64_MAX)) <
           std::pair(b.min.value_or(INT64_MIN), b.max.value_or(INT64_MAX));
  });
  return out;
}

doc::Map without(const doc::Map& node, std::string_view key) {
  doc::Map out;
  out.reserve(node.size());
  for (const auto& e : node) {
    if (!(e.key.is_text() && e.key.as_text() == key)) out.push_back(e.key, e.value);
  }
  return out;
}

// Every key of either node; a branch's list is followed by the alternative's, any other value
// of the alternative wins; empty results are left out. The branch's alternatives stay behind.
doc::Map merge(const doc::Map& branch, const doc::Map& alternative) {
  doc::Map out;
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
    if (e.key.is_text() && e.key.as_text() == "alternatives") continue;
    take(e.key, &e.value, alternative.find(e.key));
  }
  for (const auto& e : alternative) {
    const bool in_branch = branch.find(e.key) != nullptr &&
                           !(e.key.is_text() && e.key.as_text() == "alternatives");
    if (!in_branch) take(e.key, nullptr, &e.value);
  }
  return out;
}

class Interpreter {
 public:
  Interpreter(const std::filesystem::path& archive, ProgramItems& out)
      : archive_(archive), archive_name_(archive.filename().string()), out_(out) {}

  void interpret(const doc::Value& node, int depth) {
    if (depth > MAX_DEPTH) {
      throw InvalidFileError(fmt::format("Flashing program nested deeper than {} levels.", MAX_DEPTH));
    }
    if (++nodes_ > MAX_NODES) {
      throw InvalidFileError(fmt::format("Flashing program of more than {} nodes.", MAX_NODES));
    }
    if (!node.is_map()) {
      throw InvalidFileError(fmt::format("Unclassified flashing program node: {}.", node_text(node)));
    }
    const doc::Map& map = node.as_map();
    if (map.find("cpu") != nullptr) {
      const doc::Map rest = without(map, "cpu");
      for (const Range& range : split_ranges(map)) {
        doc::Map copy = rest;
        copy.insert_or_assign("mcu_ordinal_min", range.min ? doc::Value(*range.min) : doc::Value());
        copy.insert_or_assign("mcu_ordinal_max", range.max ? doc::Value(*range.max) : doc::Value());
        interpret(doc::Value(std::move(copy)), depth + 1);
      }
      return;
    }
    const doc::Value* cls = map.find(fw::manifest::KEY_CLASS);
    if (cls == nullptr || !cls->is_text()) {
      throw InvalidFileError(fmt::format("Unclassified flashing program node: {}.", node_text(node)));
    }
    const auto type = manifest_class_to_type(cls->as_text());
    if (!type) {
      throw InvalidFileError(
          fmt::format("Unknown class of flashing program node: {}.", cls->as_text()));
    }
    if (*type == ManifestNodeType::Branch) {
      const doc::Value* alternatives = map.find("alternatives");
      if (alternatives == nullptr || alternatives->is_null()) return;
      if (!alternatives->is_array()) bad_shape(node, "alternatives");
      for (const doc::Value& alternative : alternatives->as_array()) {
        // Without a class of its own it would inherit the branch's and silently do nothing.
        if (!alternative.is_map() || alternative.as_map().find(fw::manifest::KEY_CLASS) == nullptr) {
          throw InvalidFileError(
              fmt::format("Unclassified flashing program node: {}.", node_text(alternative)));
        }
        interpret(doc::Value(merge(map, alternative.as_map())), depth + 1);
      }
      return;
    }
    try {
      parse(*type, map);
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

  Offer offer(ManifestNodeType type, const doc::Map& node) {
    const doc::Value* file = node.find("file");
    if (file == nullptr || !file->is_text() || file->as_text().empty()) {
      bad_shape(doc::Value(node), "file");
    }
    Offer o;
    o.payload_type = *manifest_node_to_payload_type(type);
    o.path = std::filesystem::path("software") / file->as_text();
    const std::string member = "software/" + file->as_text();
    o.mcu_main = type == ManifestNodeType::OfferMainMCUFW;
    o.mcu_ordinal_min = limit_of(node, "mcu_ordinal_min");
    o.mcu_ordinal_max = limit_of(node, "mcu_ordinal_max");
    if (type == ManifestNodeType::OfferSettings) {
      try {
        o.compatlists = settings_compat_lists(*fw::get_bytestream(archive_, member));
      } catch (const Error&) {
        log().warning("No interpretive compatibility ID in offered file \u201c{}\u201d inside \u201c{}\u201d.",
                      member, archive_name_);
        throw;
      }
      return o;
    }
    std::optional<id::KVID> own;
    try {
      own = id::KVID::from_path(o.path.filename().string());
    } catch (const Error&) {
      log().warning(
          "There is no project compatibility ID in the offered file \u201c{}\u201d inside \u201c{}\u201d.",
          o.path.filename().string(), archive_name_);
      throw;
    }
    o.kvid_allowlist.emplace_back(own->project(), id::KVVersion(0));
    if (const doc::Value* conditions = node.find("conditions"); conditions && !conditions->is_null()) {
      if (!conditions->is_array()) bad_shape(doc::Value(node), "conditions");
      for (const doc::Value& c : conditions->as_array()) {
        if (!c.is_array() || c.as_array().size() != 4) bad_shape(doc::Value(node), "conditions");
        std::array<std::uint64_t, 4> numbers{};
        for (std::size_t i = 0; i < 4; ++i) {
          const doc::Value& n = c.as_array()[i];
          if (!n.is_integer() || n.is_large_unsigned() || n.as_int64() < 0) {
            bad_shape(doc::Value(node), "conditions");
          }
          numbers[i] = static_cast<std::uint64_t>(n.as_int64());
        }
        o.kvid_allowlist.push_back(id::KVID::from_tuple(numbers, own->project().namespace_id()));
      }
    }
    return o;
  }

  const std::filesystem::path& archive_;
  std::string archive_name_;
  ProgramItems& out_;
  std::size_t nodes_ = 0;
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
  return "?";
}

std::optional<ManifestNodeType> manifest_class_to_type(std::string_view class_name) noexcept {
  for (const auto& [text, type] : CLASSES) {
    if (text == class_name) return type;
  }
  return std::nullopt;
}

std::optional<PayloadType> manifest_node_to_payload_type(ManifestNodeType type) noexcept {
  switch (type) {
    case ManifestNodeType::OfferAssets: return PayloadType::ASSETS;
    case ManifestNodeType::OfferMCUFW:
    case ManifestNodeType::OfferMainMCUFW: return PayloadType::FIRMWARE;
    case ManifestNodeType::OfferSettings: return PayloadType::SETTINGS;
    default: return std::nullopt;
  }
}

void interpret_program(const util::doc::Array& program, const std::filesystem::path& archive,
                       ProgramItems& out) {
  Interpreter interpreter(archive, out);
  for (const auto& node : program) interpreter.interpret(node, 0);
}

}  // namespace revoziz::flashing::plan
