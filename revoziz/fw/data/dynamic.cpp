/*
 * Validates group and tag presentation metadata and converts it between records and plain document
 * maps. Each record type's schema lists its fields with a check for each field, and Group and Tag
 * reuse Subject's fields. records_from_doc reads a map keyed by UUID text through those schemas.
 * The simplify overloads write maps back, leaving out fields equal to a default-constructed record
 * unless told to keep them.
 */
#include "revoziz/fw/data/dynamic.hpp"

#include <fmt/format.h>

#include "revoziz/exceptions.hpp"

namespace revoziz::fw::data {

namespace rec = util::record;
namespace doc = util::doc;

std::string_view title(Radix radix) noexcept {
  switch (radix) {
    case Radix::BIN: return "Base 2";
    case Radix::DEC: return "Base 10";
    case Radix::HEX: return "Base 16";
  }
  // Reached only for a value outside the three enumerators.
  return "";
}

namespace {

void not_empty(const std::string& text) {
  if (text.empty()) throw builtin::ValueError("This field must not be empty.");
}

// Complete sentences end in a full stop or an exclamation mark, which a closing quotation mark,
// brace or angle bracket may follow.
void complete_sentences(const std::string& text) {
  if (text.empty()) return;
  std::string_view t = text;
  // At most one closer is stripped, the first of these that matches: "Done.”" passes, while
  // "Done.”}" fails because only the brace is removed before the full stop is looked for.
  for (const std::string_view closer : {"\u201D", "}", ">"}) {
    if (t.ends_with(closer)) {
      t.remove_suffix(closer.size());
      break;
    }
  }
  if (t.ends_with('.') || t.ends_with('!')) return;
  throw builtin::ValueError(
      fmt::format("Documentation must consist of complete sentences.\n\n\t\"{}\"", text));
}

void access_level(std::int64_t v) {
  if (v < 0 || v > 100) throw builtin::ValueError("Access control values must be within [0, 100].");
}

void tier_range(std::int64_t v) {
  if (v < -100 || v > 100) throw builtin::ValueError("Ordering tier values must be within [-100, 100].");
}

Radix radix_from_doc(const doc::Value& v) {
  // Large unsigned integers are excluded before as_int64 is read; any other integer and any
  // non-integer end in the same error.
  if (v.is_integer() && !v.is_large_unsigned()) {
    switch (v.as_int64()) {
      case 2: return Radix::BIN;
      case 10: return Radix::DEC;
      case 16: return Radix::HEX;
      default: break;
    }
  }
  throw builtin::ValueError("Radix must be one of [2, 10, 16].");
}


void put_subject(doc::Map& m, const Subject& s, bool keep) {
  // Fields are compared with a default-constructed Subject; id is always written and group_id
  // whenever it is set, even without keep.
  const Subject d{};
  m.push_back(doc::Value("id"), doc::Value(s.id.str()));
  if (s.group_id) m.push_back(doc::Value("group_id"), doc::Value(s.group_id->str()));
  if (keep || s.title != d.title) m.push_back(doc::Value("title"), doc::Value(s.title));
  if (keep || s.doc != d.doc) m.push_back(doc::Value("doc"), doc::Value(s.doc));
  if (keep || s.visibility_threshold != d.visibility_threshold) {
    m.push_back(doc::Value("visibility_threshold"), doc::Value(s.visibility_threshold));
  }
  if (keep || s.editing_threshold != d.editing_threshold) {
    m.push_back(doc::Value("editing_threshold"), doc::Value(s.editing_threshold));
  }
  if (keep || s.ordering_tier != d.ordering_tier) m.push_back(doc::Value("ordering_tier"), doc::Value(s.ordering_tier));
}

template <class R>
util::OrderedMap<util::Uuid, R> records_from_doc(const doc::Value& v, std::string_view section) {
  util::OrderedMap<util::Uuid, R> out;
  if (!v.is_map()) throw builtin::TypeError(fmt::format("The {} of dynamic metadata are no map.", section));
  for (const auto& [key, value] : v.as_map()) {
    R r = rec::read<R>(value);
    // The key must be text that parses to the record's own id, so a record cannot be filed under
    // another UUID.
    if (!key.is_text() || util::Uuid::parse(key.as_text()) != r.id) {
      throw builtin::ValueError(fmt::format("A key of the {} of dynamic metadata is not the id of its record.", section));
    }
    // A later record with the same id replaces the earlier one.
    out.insert_or_assign(r.id, std::move(r));
  }
  return out;
}

}  // namespace

rec::Schema<Subject> Subject::schema() {
  // Only id is required; the other fields are checked by the function given with them.
  return rec::Schema<Subject>("Subject", rec::Lenient{})
      .required("id", &Subject::id)
      .field("group_id", &Subject::group_id)
      .field("title", &Subject::title, not_empty)
      .field("doc", &Subject::doc, complete_sentences)
      .field("visibility_threshold", &Subject::visibility_threshold, access_level)
      .field("editing_threshold", &Subject::editing_threshold, access_level)
      .field("ordering_tier", &Subject::ordering_tier, tier_range);
}

rec::Schema<Group> Group::schema() {
  return rec::Schema<Group>("group", rec::Lenient{}).fields_of(rec::schema_of<Subject>());
}

rec::Schema<Tag> Tag::schema() {
  return rec::Schema<Tag>("tag", rec::Lenient{})
      .fields_of(rec::schema_of<Subject>())
      .field("unit", &Tag::unit)
      .field("factor", &Tag::factor)
      .field("offset", &Tag::offset)
      .field("template", &Tag::template_)
      .field("radix", &Tag::radix, rec::parse_with([](const doc::Value& v) -> std::optional<Radix> {
               // A null radix reads as unset instead of failing the check.
               if (v.is_null()) return std::nullopt;
               return radix_from_doc(v);
             }));
}

doc::Value simplify(const Group& g, bool keep_defaults) {
  doc::Map m;
  put_subject(m, g, keep_defaults);
  return doc::Value(std::move(m));
}

doc::Value simplify(const Tag& t, bool keep_defaults) {
  doc::Map m;
  put_subject(m, t, keep_defaults);
  const Tag d{};
  // unit and radix are written only when set, even with keep_defaults; the radix is written as its
  // base, so HEX becomes 16.
  if (t.unit) m.push_back(doc::Value("unit"), doc::Value(*t.unit));
  if (keep_defaults || t.factor != d.factor) m.push_back(doc::Value("factor"), doc::Value(t.factor));
  if (keep_defaults || t.offset != d.offset) m.push_back(doc::Value("offset"), doc::Value(t.offset));
  if (keep_defaults || t.template_ != d.template_) m.push_back(doc::Value("template"), doc::Value(t.template_));
  if (t.radix) m.push_back(doc::Value("radix"), doc::Value(static_cast<int>(*t.radix)));
  return doc::Value(std::move(m));
}

doc::Value simplify(const Dynamic& d) {
  doc::Map groups;
  // Each record is keyed by its UUID text and simplified without its default fields, the form
  // dynamic_from_doc reads back.
  for (const auto& [k, g] : d.groups) groups.push_back(doc::Value(k.str()), simplify(g));
  doc::Map tags;
  for (const auto& [k, t] : d.tags) tags.push_back(doc::Value(k.str()), simplify(t));
  return doc::Value(doc::Map{{"groups", doc::Value(std::move(groups))}, {"tags", doc::Value(std::move(tags))}});
}

Dynamic dynamic_from_doc(const doc::Value& v) {
  if (!v.is_map()) throw builtin::TypeError("Dynamic metadata is no map.");
  Dynamic out;
  // A missing section leaves its map empty; a present one must be a map.
  if (const auto* g = v.as_map().find("groups")) out.groups = records_from_doc<Group>(*g, "groups");
  if (const auto* t = v.as_map().find("tags")) out.tags = records_from_doc<Tag>(*t, "tags");
  return out;
}

}  // namespace revoziz::fw::data
