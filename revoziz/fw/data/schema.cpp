/*
 * Parses and checks the pass-1 firmware data configuration read from a document. Small converters
 * turn doc::Value items into positive integers, pointers of allowed kinds, value lists, override
 * paths and data types, throwing ValueError or TypeError on bad input. Each Pass1 type's schema
 * binds its fields to these converters and validators. The schemas of composites, unions and the
 * whole configuration add checks that run on the parsed object and report through rec::Context.
 * The composite check ties the printf-style template to the member count, and the configuration
 * check keeps type numbers unique per interface.
 */
#include "revoziz/fw/data/schema.hpp"

#include <algorithm>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "revoziz/devlog/format.hpp"
#include "revoziz/util/logging/logger.hpp"
#include "revoziz/util/logging/module_loggers.hpp"
#include "revoziz/util/text.hpp"

namespace revoziz::fw::data {

namespace rec = util::record;
namespace doc = util::doc;
namespace v3 = pd::device::v3;
using pd::meta::InterfaceID;

namespace {

auto& logger() { return util::logging::module_logger("revoziz.fw.data.schema"); }

// Field validators that return nothing and reject a bad name by whatever the v3 checks throw.
auto name_base_rule = [](const std::string& s) { v3::check_name_base(s); };
auto name_c_rule = [](const std::string& s) { v3::check_name_c(s); };

// Rejects numbers outside the int64 range before the sign check, then zero and negatives; 0 fails
// with "Must be greater than zero."
std::int64_t positive_integer(const doc::Value& v) {
  const Number n = v3::integer_from_doc(v);
  const auto i = n.as_int64();
  if (!i) throw builtin::ValueError(fmt::format("Integer {} is out of range.", n.to_string()));
  if (*i <= 0) throw builtin::ValueError("Must be greater than zero.");
  return *i;
}

// A positive integer, or a pointer of one of the kinds.
ArrayLength<Pointer> integer_or_pointer(const doc::Value& v,
                                        std::initializer_list<PointerKind> kinds) {
  // Only a text in pointer form is read as a pointer, and a pointer of another kind fails instead
  // of falling back. Every other value, text included, goes to positive_integer.
  if (v.is_text() && Pointer::has_pointer_form(v.as_text())) {
    if (auto p = v3::parse_pointer_of(kinds, v)) return *p;
    throw builtin::ValueError("Wrong type of reference.");
  }
  return positive_integer(v);
}

ArrayLength<Pointer> array_length_from_doc(const doc::Value& v) {
  // Array lengths accept only constant pointers, while groups below also accept variants.
  return integer_or_pointer(v, {PointerKind::constant});
}

GroupValue<Pointer> group_from_doc(const doc::Value& v) {
  return integer_or_pointer(v, {PointerKind::constant, PointerKind::variant});
}

Pointer composite_pointer_from_doc(const doc::Value& v) {
  return Pointer::parse(PointerKind::composite, v);
}

// A constant or variant pointer, or none for a text that is neither (a text of the pointer
// form with one of those keywords but a bad UUID raises).
std::optional<Pointer> value_pointer(const doc::Value& v) {
  return v3::parse_pointer_of({PointerKind::constant, PointerKind::variant}, v);
}

ValueAtom<Pointer> selector_setting_from_doc(const doc::Value& v) {
  // Any text must be a variant pointer; all other values are read as a number.
  if (v.is_text()) return Pointer::parse(PointerKind::variant, v);
  return Number::from_doc(v);
}

std::vector<ValueAtom<Pointer>> bytes_to_values(std::span<const std::uint8_t> bytes) {
  std::vector<ValueAtom<Pointer>> out;
  out.reserve(bytes.size());
  // Each byte becomes a Number from 0 to 255, since the byte is unsigned before the cast.
  for (auto b : bytes) out.emplace_back(Number(static_cast<int>(b)));
  return out;
}

template <class Rule>
AllowEntry<Pointer> allow_entry_from_doc(const doc::Value& v, Rule atom) {
  // An array must have exactly two items, which become a pair; any other value is read by the atom
  // rule alone.
  if (v.is_array()) {
    if (v.as_array().size() != 2) {
      throw builtin::ValueError("An allowlist entry is an atom or a pair of two atoms.");
    }
    return AtomPair<Pointer>{atom(v.as_array()[0]), atom(v.as_array()[1])};
  }
  return atom(v);
}

std::vector<AllowEntry<Pointer>> allowlist_from_doc(const doc::Value& v) {
  // Entries are read with allowlist_atom_from_doc, so each atom is a number or a constant or
  // variant pointer.
  if (!v.is_array()) throw builtin::TypeError("Not a list.");
  std::vector<AllowEntry<Pointer>> out;
  out.reserve(v.as_array().size());
  for (const auto& item : v.as_array()) out.push_back(allow_entry_from_doc(item, allowlist_atom_from_doc));
  return out;
}

void check_template(const std::optional<std::string>& t) {
  // An absent template passes and an empty one fails. A present one must end with one of the log
  // entry template terminators.
  if (!t) return;
  if (t->empty()) throw builtin::ValueError("String template is empty.");
  const bool terminated = std::any_of(
      devlog::LOGENTRY_TEMPLATE_TERMINATORS.begin(), devlog::LOGENTRY_TEMPLATE_TERMINATORS.end(),
      [&](std::string_view end) { return std::string_view(*t).ends_with(end); });
  if (!terminated) throw builtin::ValueError("String template is not a complete sentence.");
}

// Whether a member field that a container does not allow holds something.
bool holds_something(const Pass1Member& m, std::string_view field) {
  // Only these three fields are recognised; any other refused name yields false and so is never
  // reported.
  if (field == "selector_setting") return m.selector_setting.has_value();
  if (field == "alignment") return m.alignment.has_value();
  if (field == "visible_ifs") return !m.visible_ifs.empty();
  return false;
}

void check_member_fields(const UuidMap<Pass1Member>& members,
                         std::initializer_list<std::string_view> refused, rec::Context& ctx) {
  // Nested scopes place each failure at members, then the member's UUID, then the field. Every
  // refused field that is set is reported, not just the first.
  rec::Context::Scope in_members(ctx, rec::FieldName{"members"});
  for (const auto& [key, member] : members) {
    rec::Context::Scope in_member(ctx, rec::UuidKey{key});
    for (std::string_view field : refused) {
      if (!holds_something(member, field)) continue;
      rec::Context::Scope in_field(ctx, rec::FieldName{field});
      ctx.fail(fmt::format("This type of member cannot use the \u201C{}\u201D attribute.", field));
    }
  }
}

std::string type_name_of(const Pass1DataType& dt) { return to_string(dt); }

// The interface checks of an interface composite, by its interface's profile.
void check_interface_members(const Pass1CompositeType& c, rec::Context& ctx) {
  // Dereferences the interface, so it is called only when one is set, as check_composite does.
  const auto& profile = pd::meta::interface_profile(*c.interface);
  const std::string_view interface_name = profile.name.long_type;
  // With a field allowlist, each member reports at most one field: the first that is outside the
  // list and differs from its default, after which the loop breaks.
  if (profile.member_field_allowlist) {
    const auto& allowed = *profile.member_field_allowlist;
    for (const auto& [key, member] : c.members) {
      for (const auto& field : rec::schema_of<Pass1Member>().fields()) {
        if (std::find(allowed.begin(), allowed.end(), field.key) != allowed.end()) continue;
        if (field.equal_to_default(member)) continue;
        logger().error(
            "Attribute \u201C{}\u201D is not applicable to member {} because its composite type is "
            "part of the interface for {}.",
            field.key, key.str(), interface_name);
        ctx.fail(fmt::format("Redundant attribute for member {}.", key.str()));
        break;
      }
    }
  }
  if (profile.member_datatype_allowlist) {
    const auto& allowed = *profile.member_datatype_allowlist;
    std::vector<std::string> names;
    // The allowed types' configuration names are gathered once for the error message.
    for (const auto* t : allowed) names.emplace_back(t->name_conf());
    for (const auto& [key, member] : c.members) {
      // Only common data types can match the list, so pointers and platform types are always
      // rejected here.
      const auto* const* common = std::get_if<const type::CommonDataType*>(&member.datatype);
      if (common && std::find(allowed.begin(), allowed.end(), *common) != allowed.end()) continue;
      logger().error(
          "Data type \u201C{}\u201D is not applicable to member {}. Its composite type is part of "
          "the interface for {} which permits {}.",
          type_name_of(member.datatype), key.str(), interface_name, util::one_of(names));
      ctx.fail(fmt::format("Bad data type for member {}.", key.str()));
    }
  }
}

// None when the lengths overflow the count: no template has that many fields.
std::optional<std::int64_t> entry_count(const Pass1CompositeType& c) {
  std::int64_t n = 0;
  for (const auto& [key, member] : c.members) {
    std::int64_t entries = 1;
    // A member counts as one entry, or as its integer array length; e.g. a plain member and one of
    // length 3 give 4.
    if (member.array_length) {
      const auto* count = std::get_if<std::int64_t>(&*member.array_length);
      // A constant's count is not known in this pass and adds nothing, so the count fails.
      entries = count != nullptr ? *count : 0;
    }
    // The GCC/Clang builtin returns true when the sum wraps, which ends the count with none.
    if (__builtin_add_overflow(n, entries, &n)) return std::nullopt;
  }
  return n;
}

void check_composite(const Pass1CompositeType& c, rec::Context& ctx) {
  // Members of a composite may not set selector_setting.
  check_member_fields(c.members, {"selector_setting"}, ctx);
  if (c.array_length && !c.interface) {
    ctx.fail("An array_length can only be associated with composite types at the interface level.");
  }
  if (c.type_number && !c.interface) {
    ctx.fail("\u201Ctype_number\u201D cannot be used without an interface.");
  }
  if (c.interface) check_interface_members(c, ctx);
  // An empty template string counts as none. With none, log entry types fail outright and other
  // composites need at least one member.
  const bool has_template = c.template_positional && !c.template_positional->empty();
  if (has_template) {
    // The comparison runs only when guard yields a count. A none from entry_count never equals it,
    // so overflow also fails. For "%d %s" with one plain member and one of length 3, 2 differs
    // from 4.
    const auto taken = ctx.guard([&] { return count_template_arguments(*c.template_positional); });
    if (taken && static_cast<std::int64_t>(*taken) != entry_count(c)) {
      ctx.fail(
          "Mismatch between numbers of fields in string template and number of members in log "
          "entry type.");
    }
  } else if (c.interface == InterfaceID::fwlog) {
    ctx.fail("Log entry types require a template.");
  } else if (c.members.empty()) {
    ctx.fail("Composite types without a template must have 1+ members.");
  }
}

void check_type_numbers(const Pass1Configuration& c, rec::Context& ctx) {
  // Keyed by interface and number, so one number may repeat across interfaces. The first composite
  // holding a pair is kept, and each later one fails.
  std::map<std::pair<InterfaceID::Value, std::int64_t>, Uuid> seen;
  rec::Context::Scope in_section(ctx, rec::FieldName{"composite_types"});
  for (const auto& [key, composite] : c.composite_types) {
    // Composites without an interface or a type number are not checked.
    if (!composite.interface || !composite.type_number) continue;
    const auto [it, fresh] =
        seen.try_emplace({composite.interface->value(), *composite.type_number}, key);
    if (fresh) continue;
    logger().error("Type number {} is used for composites {} and {}.", *composite.type_number,
                   it->second.str(), key.str());
    // The failure is placed under composite_types, the later composite's UUID and type_number.
    rec::Context::Scope in_composite(ctx, rec::UuidKey{key});
    rec::Context::Scope in_field(ctx, rec::FieldName{"type_number"});
    ctx.fail("Duplicate type number.");
  }
}

template <class T>
void member_fields(rec::Schema<T>& s) {
  // Each parse_with lambda wraps a converter's result in the optional that the field stores;
  // datatype is the only required field.
  s.required("datatype", &T::datatype, rec::parse_with(pass1_datatype_from_doc))
      .field("name_base", &T::name_base, name_base_rule)
      .field("name_c", &T::name_c, name_c_rule)
      .field("array_length", &T::array_length,
             rec::parse_with([](const doc::Value& v) {
               return std::optional<ArrayLength<Pointer>>(array_length_from_doc(v));
             }))
      .field("allowlist", &T::allowlist, rec::parse_with([](const doc::Value& v) {
               return std::optional<std::vector<AllowEntry<Pointer>>>(allowlist_from_doc(v));
             }))
      .field("value", &T::value, rec::parse_with([](const doc::Value& v) {
               return std::optional<std::vector<ValueAtom<Pointer>>>(value_list_from_doc(v));
             }))
      .field("value_overrides", &T::value_overrides)
      .field("docstring", &T::docstring)
      .field("alignment", &T::alignment,
             rec::parse_with([](const doc::Value& v) {
               return std::optional<std::int64_t>(positive_integer(v));
             }))
      .field("selector_parameter", &T::selector_parameter,
             rec::parse_with(v3::embedded_path_from_doc))
      .field("selector_setting", &T::selector_setting, rec::parse_with([](const doc::Value& v) {
               return std::optional<ValueAtom<Pointer>>(selector_setting_from_doc(v));
             }))
      .field("visible_ifs", &T::visible_ifs);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

std::string to_string(const Pass1DataType& dt) {
  // Pointers, common types and platform types each print through their own str().
  if (const auto* p = std::get_if<Pointer>(&dt)) return p->str();
  if (const auto* c = std::get_if<const type::CommonDataType*>(&dt)) return (*c)->str();
  return std::get<const type::PlatformDataType*>(dt)->str();
}

Pass1DataType pass1_datatype_from_doc(const doc::Value& v) {
  if (!v.is_text()) throw builtin::TypeError("A data type is written as its name or as a reference.");
  // Pointer forms are tried first, then common type names, then platform type names, so a name
  // known to both resolves to the common type.
  if (auto p = v3::parse_pointer_of({PointerKind::bitfield, PointerKind::enumeration,
                                     PointerKind::composite, PointerKind::union_type,
                                     PointerKind::function},
                                    v)) {
    return *p;
  }
  if (const auto* t = type::CommonDataType::by_name(v.as_text())) return t;
  if (const auto* t = type::PlatformDataType::by_name(v.as_text())) return t;
  throw builtin::ValueError(fmt::format(
      "Not a data type: \u201C{}\u201D is neither a type reference nor the name of a type.",
      v.as_text()));
}

ValueAtom<Pointer> allowlist_atom_from_doc(const doc::Value& v) {
  // Constant and variant pointers are taken. Any other text fails, and non-text values are read as
  // numbers.
  if (auto p = value_pointer(v)) return *p;
  if (v.is_text()) {
    throw builtin::ValueError("Not a number or a reference to a constant or variant.");
  }
  return Number::from_doc(v);
}

std::vector<ValueAtom<Pointer>> value_list_from_doc(const doc::Value& v) {
  // Bytes give one number per byte, and a text gives a pointer or else its bytes. An array gives
  // one atom per item, and any other value gives a one-number list.
  if (v.is_bytes()) return bytes_to_values(v.as_bytes());
  if (v.is_text()) {
    // value_pointer throws ValueError for a text in pointer form with a bad UUID; catching it lets
    // that text fall through to its bytes.
    try {
      if (auto p = value_pointer(v)) return {*p};
    } catch (const builtin::ValueError&) {
      // Not a pointer after all: the text stands for its bytes.
    }
    const auto& t = v.as_text();
    return bytes_to_values({reinterpret_cast<const std::uint8_t*>(t.data()), t.size()});
  }
  if (v.is_array()) {
    std::vector<ValueAtom<Pointer>> out;
    out.reserve(v.as_array().size());
    for (const auto& item : v.as_array()) out.push_back(allowlist_atom_from_doc(item));
    return out;
  }
  return {Number::from_doc(v)};
}

EmbeddedPath override_path_from_doc(const doc::Value& v) {
  // Text steps are UUID keys and integer steps are array indices. With UUIDs A and B, [A, 2, B]
  // passes, while [A, 2], [A, 2, 3] and [] fail.
  if (!v.is_array()) throw builtin::TypeError("Not a list.");
  const auto& steps = v.as_array();
  if (steps.empty()) {
    throw builtin::ValueError(
        "Path cannot be empty. Consider setting the intrinsic value of the local member.");
  }
  EmbeddedPath out;
  out.reserve(steps.size());
  bool previous_index = false;
  for (const auto& step : steps) {
    if (step.is_text()) {
      out.emplace_back(Key(v3::uuid_from_doc(step)));
      previous_index = false;
      continue;
    }
    if (!step.is_integer()) throw builtin::TypeError("A path step must be a UUID or an array index.");
    // Values flagged as large unsigned skip the sign test and are stored through as_uint64.
    if (!step.is_large_unsigned() && step.as_int64() < 0) {
      throw builtin::ValueError("Path cannot contain negative array indices.");
    }
    // previous_index records whether the last step was an index, for the no-two-in-a-row and
    // final-step rules.
    if (previous_index) throw builtin::ValueError("Path cannot contain two consecutive array indices.");
    out.emplace_back(step.as_uint64());
    previous_index = true;
  }
  if (previous_index) {
    throw builtin::ValueError(
        "Path cannot end with an array index. Consider an array as the \u201Cvalue\u201D of the "
        "override.");
  }
  return out;
}

// Counts the arguments a printf-style template consumes. %% consumes none, each * width or
// precision consumes one, and each conversion one more; e.g. "%-*.*f%%" counts 3.
std::size_t count_template_arguments(std::string_view t) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] != '%') continue;
    // A lone % at the end is incomplete.
    if (++i >= t.size()) throw builtin::ValueError("Incomplete format in string template.");
    if (t[i] == '%') continue;
    if (t[i] == '(') throw builtin::ValueError("Named conversions are not supported in string templates.");
    while (i < t.size() && std::string_view("#0- +").find(t[i]) != std::string_view::npos) ++i;
    // After the flags #0- + comes a width, either * taking an argument or plain digits.
    if (i < t.size() && t[i] == '*') {
      ++n;
      ++i;
    } else {
      while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    }
    if (i < t.size() && t[i] == '.') {
      ++i;
      if (i < t.size() && t[i] == '*') {
        ++n;
        ++i;
      } else {
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
      }
    }
    while (i < t.size() && (t[i] == 'h' || t[i] == 'l' || t[i] == 'L')) ++i;
    // Length modifiers h, l and L have been skipped; the next character must be a supported
    // conversion.
    if (i >= t.size()) throw builtin::ValueError("Incomplete format in string template.");
    if (std::string_view("diouxXeEfFgGcrsa").find(t[i]) == std::string_view::npos) {
      throw builtin::ValueError(
          fmt::format("Unsupported format character \u201C{}\u201D in string template.", t[i]));
    }
    ++n;
  }
  return n;
}

// ---------------------------------------------------------------------------------------------

template <>
rec::Schema<Pass1MemberValueOverride> Pass1MemberValueOverride::schema() {
  using T = Pass1MemberValueOverride;
  // Both path and value must be present; the value is parsed like a member's value.
  return rec::Schema<T>("Pass1MemberValueOverride", rec::Strict{})
      .required("path", &T::path, rec::parse_with(override_path_from_doc))
      .required("value", &T::value, rec::parse_with(value_list_from_doc));
}

template <>
rec::Schema<Pass1VisibleIf> Pass1VisibleIf::schema() {
  using T = Pass1VisibleIf;
  // The selector_parameter path is optional and the selector_setting is required; a text setting
  // must be a variant pointer.
  return rec::Schema<T>("Pass1VisibleIf", rec::Strict{})
      .field("selector_parameter", &T::selector_parameter,
             rec::parse_with(v3::embedded_path_from_doc))
      .required("selector_setting", &T::selector_setting,
                rec::parse_with(selector_setting_from_doc));
}

template <>
rec::Schema<Pass1Member> Pass1Member::schema() {
  rec::Schema<Pass1Member> s("Pass1Member", rec::Strict{});
  member_fields(s);
  return s;
}

template <>
rec::Schema<Pass1CompositeType> Pass1CompositeType::schema() {
  using T = Pass1CompositeType;
  // A composite's own fields; check_composite runs on the parsed object and ties them together.
  return rec::Schema<T>("Pass1CompositeType", rec::Strict{})
      .field("interface", &T::interface, rec::parse_with([](const doc::Value& v) {
               return std::optional<InterfaceID>(v3::interface_from_doc(v));
             }))
      .field("type_number", &T::type_number, rec::parse_with([](const doc::Value& v) {
               return std::optional<std::int64_t>(positive_integer(v));
             }))
      .field("template_positional", &T::template_positional, check_template)
      .field("array_length", &T::array_length, rec::parse_with([](const doc::Value& v) {
               return std::optional<ArrayLength<Pointer>>(array_length_from_doc(v));
             }))
      .field("docstring", &T::docstring)
      .field("visible_ifs", &T::visible_ifs)
      .field("members", &T::members)
      .field("name_base", &T::name_base, name_base_rule)
      .field("name_c_type", &T::name_c_type, name_c_rule)
      .field("name_c_instance", &T::name_c_instance, name_c_rule)
      .field("safe", &T::safe)
      .field("legacy_memmap_block", &T::legacy_memmap_block)
      .check(std::function<void(const T&, rec::Context&)>(check_composite));
}

template <>
rec::Schema<Pass1UnionType> Pass1UnionType::schema() {
  using T = Pass1UnionType;
  return rec::Schema<T>("Pass1UnionType", rec::Strict{})
      .field("name_base", &T::name_base, name_base_rule)
      .field("name_c_type", &T::name_c_type, name_c_rule)
      .field("name_c_instance", &T::name_c_instance, name_c_rule)
      .field("docstring", &T::docstring)
      .field("members", &T::members,
             [](const UuidMap<Pass1Member>& m) {
               // A union needs members in every case, while a composite with a template may have
               // none.
               if (m.empty()) throw builtin::ValueError("Union data type must have 1+ members.");
             })
      .check(std::function<void(const T&, rec::Context&)>([](const T& u, rec::Context& ctx) {
        // Union members may not set alignment or visible_ifs, whereas composite members may.
        check_member_fields(u.members, {"alignment", "visible_ifs"}, ctx);
      }));
}

template <>
rec::Schema<Pass1Function> Pass1Function::schema() {
  using T = Pass1Function;
  // output_struct must be a composite pointer; size and group follow the array-length and group
  // pointer kinds.
  return rec::Schema<T>("Pass1Function", rec::Strict{})
      .required("output_struct", &T::output_struct, rec::parse_with(composite_pointer_from_doc))
      .field("size", &T::size, rec::parse_with(array_length_from_doc))
      .field("group", &T::group, rec::parse_with(group_from_doc))
      .field("members", &T::members)
      .field("name_base", &T::name_base, name_base_rule);
}

template <>
rec::Schema<Pass1Input> Pass1Input::schema() {
  using T = Pass1Input;
  // Unlike a function, an input requires its group.
  return rec::Schema<T>("Pass1Input", rec::Strict{})
      .required("output_struct", &T::output_struct, rec::parse_with(composite_pointer_from_doc))
      .required("group", &T::group, rec::parse_with(group_from_doc))
      .field("name_base", &T::name_base, name_base_rule);
}

template <>
rec::Schema<Pass1Output> Pass1Output::schema() {
  using T = Pass1Output;
  return rec::Schema<T>("Pass1Output", rec::Strict{})
      .required("size", &T::size, rec::parse_with(array_length_from_doc))
      .field("members", &T::members)
      .field("name_base", &T::name_base, name_base_rule);
}

template <>
rec::Schema<Pass1Configuration> Pass1Configuration::schema() {
  using T = Pass1Configuration;
  // After the sections parse, check_type_numbers looks for repeated type numbers across all
  // composites.
  return rec::Schema<T>("Pass1Configuration", rec::Strict{})
      .field("metadata", &T::metadata)
      .field("constants", &T::constants)
      .field("bitfields", &T::bitfields)
      .field("enums", &T::enums)
      .field("memory_views", &T::memory_views)
      .field("composite_types", &T::composite_types)
      .field("union_types", &T::union_types)
      .check(std::function<void(const T&, rec::Context&)>(check_type_numbers));
}

rec::Schema<V3FWProjectFileContent> V3FWProjectFileContent::schema() {
  using T = V3FWProjectFileContent;
  // The top-level content is declared Lenient, unlike the Strict Pass1 schemas, and the schema
  // version must be exactly 3.
  return rec::Schema<T>("V3FWProjectFileContent", rec::Lenient{})
      .required(std::string(v3::KEY_VERSION_SCHEMA), &T::VERSION,
                [](std::int64_t version) {
                  if (version != 3) {
                    throw builtin::ValueError(
                        fmt::format("Schema version {} is not supported; only 3 is.", version));
                  }
                })
      .required(std::string(v3::KEY_HASH), &T::SHA1)
      .required(std::string(v3::KEY_DOMAIN), &T::domain, rec::parse_with(v3::domain_from_doc))
      .required(std::string(v3::KEY_CONFIGURATION), &T::project_configuration);
}

}  // namespace revoziz::fw::data
