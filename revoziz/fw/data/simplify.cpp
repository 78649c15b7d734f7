/*
 * Turns a resolved configuration into a plain document tree of maps, arrays and scalars. An
 * overload set of `v` functions converts each field type to a `doc::Value`, and the generic
 * overloads for variant, optional, vector and OrderedMap recurse back into the element overloads.
 * Record overloads build their maps through `Fields`, comparing each field with a
 * default-constructed record of the same kind and dropping fields that match.
 * `simplify_configuration` is the entry point, and only its top-level `Fields` honours
 * `keep_defaults`; every nested record is built with `Fields()` and so always omits its defaults.
 */
#include "revoziz/fw/data/simplify.hpp"

#include <type_traits>

namespace revoziz::fw::data {

namespace {

namespace doc = util::doc;
namespace stat = pd::meta::stat;

doc::Value v(const std::string& x) { return doc::Value(x); }
doc::Value v(bool x) { return doc::Value(x); }
doc::Value v(std::int64_t x) { return doc::Value(x); }
// Widened to int64, which holds every uint32 value without a sign change.
doc::Value v(std::uint32_t x) { return doc::Value(static_cast<std::int64_t>(x)); }
doc::Value v(const Uuid& x) { return doc::Value(x.str()); }
doc::Value v(const Key& x) { return doc::Value(x.str()); }
doc::Value v(pd::meta::DomainID x) { return doc::Value(x.name()); }
doc::Value v(pd::meta::InterfaceID x) { return doc::Value(x.name()); }
// The pointer is dereferenced, so a null data type must not reach this overload.
doc::Value v(const type::CommonDataType* x) { return doc::Value(x->name_conf()); }
doc::Value v(const type::PlatformDataType* x) { return doc::Value(x->name_conf()); }
// Only the pointer text is written, so a reference never recurses into the referenced record.
doc::Value v(const RichReference& x) { return doc::Value(x.pointer.raw()); }
doc::Value v(const ExternalTypeReference& x) { return doc::Value(x.typename_c); }
// Visiting the real alternative passes it straight to `doc::Value`, so integers stay integers and
// reals stay doubles.
doc::Value v(const Number& x) {
  return std::visit([](auto n) { return doc::Value(n); }, x.real());
}
// Kept unsigned so values above INT64_MAX are not wrapped into negatives.
doc::Value v(std::uint64_t x) { return doc::Value(static_cast<unsigned long long>(x)); }
// A version becomes a map of five parts, with the numeric parts as unsigned numbers and prerelease
// and build as given.
doc::Value v(const id::SemanticVersion& x) {
  return doc::Value(doc::Map{{"major", static_cast<unsigned long long>(x.major())},
                             {"minor", static_cast<unsigned long long>(x.minor())},
                             {"patch", static_cast<unsigned long long>(x.patch())},
                             {"prerelease", x.prerelease()},
                             {"build", x.build()}});
}
doc::Value v(const id::Project& x) { return doc::Value(x.str()); }
doc::Value v(const id::KVVersion& x) { return doc::Value(x.str()); }
// Record overloads and the generic templates call one another recursively, and a template body
// only finds overloads declared before it, so all of them are declared up front.
doc::Value v(const V3Docstring& x);
doc::Value v(const V3Variant& x);
doc::Value v(const pd::device::v3::V3Enum& x);
doc::Value v(const V3Constant& x);
doc::Value v(const V3MemoryView& x);
doc::Value v(const Pass2VisibleIf& x);
doc::Value v(const Pass2MemberValueOverride& x);
doc::Value v(const AtomPair<RichReference>& x);
doc::Value v(const Pass2Member& x);
doc::Value v(const Pass2CompositeType& x);
doc::Value v(const Pass2UnionType& x);
doc::Value v(const stat::V3BackwardsCompatibilityFlags& x);
doc::Value v(const stat::V3ProjectID& x);
doc::Value v(const stat::SafeSettings& x);
doc::Value v(const V3ProjectMetadata& x);

// Declared before their definitions so that nested generics such as an optional of a vector of
// variants can resolve each level.
template <class... Ts>
doc::Value v(const std::variant<Ts...>& x);
template <class T>
doc::Value v(const std::optional<T>& x);
template <class T>
doc::Value v(const std::vector<T>& x);
template <class K, class V>
doc::Value v(const OrderedMap<K, V>& x);

template <class... Ts>
doc::Value v(const std::variant<Ts...>& x) {
  // The active alternative picks the overload: an ArrayLength holding an int64 becomes a number,
  // and one holding a RichReference becomes its pointer text.
  return std::visit([](const auto& a) { return v(a); }, x);
}
template <class T>
doc::Value v(const std::optional<T>& x) {
  // An empty optional becomes a default-constructed `doc::Value`.
  return x ? v(*x) : doc::Value();
}
template <class T>
doc::Value v(const std::vector<T>& x) {
  doc::Array a;
  // Element order is kept.
  for (const auto& item : x) a.push_back(v(item));
  return doc::Value(std::move(a));
}
template <class K, class V>
doc::Value v(const OrderedMap<K, V>& x) {
  doc::Map m;
  // Entries are appended in the map's own order, and each key is written as its `str()` text, so
  // the key type must provide `str()`.
  for (const auto& [key, value] : x) m.push_back(doc::Value(key.str()), v(value));
  return doc::Value(std::move(m));
}

// The fields of one record; a field equal to its default is left out unless kept.
class Fields {
 public:
  // With `keep` set, every field is written even when it equals its default.
  explicit Fields(bool keep = false) : keep_(keep) {}
  template <class T>
  Fields& add(const char* name, const T& value, const T& fallback) {
    // Only `operator==` is needed on T. For example, `safe == false` against a default of false is
    // dropped.
    if (keep_ || !(value == fallback)) m_.push_back(doc::Value(name), v(value));
    return *this;
  }
  // Moves the collected map out, so the object is spent afterwards.
  doc::Value done() { return doc::Value(std::move(m_)); }

 private:
  bool keep_;
  // Fields appear in the order of the `add` calls.
  doc::Map m_;
};

doc::Value v(const V3Docstring& x) {
  // Each record overload uses a default-constructed record of its own kind as the fallback for
  // every field.
  const V3Docstring d{};
  return Fields().add("brief", x.brief, d.brief).add("details", x.details, d.details).done();
}

doc::Value v(const V3Variant& x) {
  const V3Variant d{};
  return Fields()
      .add("value", x.value, d.value)
      .add("name_base", x.name_base, d.name_base)
      .add("name_c", x.name_c, d.name_c)
      .add("docstring", x.docstring, d.docstring)
      .done();
}

doc::Value v(const pd::device::v3::V3Enum& x) {
  const pd::device::v3::V3Enum d{};
  return Fields()
      .add("domain", x.domain, d.domain)
      .add("variants", x.variants, d.variants)
      .add("docstring", x.docstring, d.docstring)
      .add("name_base", x.name_base, d.name_base)
      .add("name_c", x.name_c, d.name_c)
      .add("datatype", x.datatype, d.datatype)
      .done();
}

doc::Value v(const V3Constant& x) {
  const V3Constant d{};
  return Fields()
      .add("value", x.value, d.value)
      .add("domain", x.domain, d.domain)
      .add("name_base", x.name_base, d.name_base)
      .add("name_c", x.name_c, d.name_c)
      .add("datatype", x.datatype, d.datatype)
      .add("docstring", x.docstring, d.docstring)
      .done();
}

doc::Value v(const V3MemoryView& x) {
  const V3MemoryView d{};
  return Fields().add("paths", x.paths, d.paths).add("name_base", x.name_base, d.name_base).done();
}

doc::Value v(const Pass2VisibleIf& x) {
  const Pass2VisibleIf d{};
  return Fields()
      .add("selector_parameter", x.selector_parameter, d.selector_parameter)
      .add("selector_setting", x.selector_setting, d.selector_setting)
      .done();
}

doc::Value v(const Pass2MemberValueOverride& x) {
  const Pass2MemberValueOverride d{};
  return Fields().add("path", x.path, d.path).add("value", x.value, d.value).done();
}

// A pair is written as a two-element array rather than a map.
doc::Value v(const AtomPair<RichReference>& x) { return doc::Value(doc::Array{v(x.first), v(x.second)}); }

doc::Value v(const Pass2Member& x) {
  const Pass2Member d{};
  // A null data type equals the fallback below and is dropped, so the data-type overload is never
  // handed a null pointer from here.
  Fields f;
  // A member always has a data type; its default has none to compare with.
  f.add("datatype", x.datatype, Pass2DataType(static_cast<const type::CommonDataType*>(nullptr)));
  return f.add("name_base", x.name_base, d.name_base)
      .add("name_c", x.name_c, d.name_c)
      .add("array_length", x.array_length, d.array_length)
      .add("allowlist", x.allowlist, d.allowlist)
      .add("value", x.value, d.value)
      .add("value_overrides", x.value_overrides, d.value_overrides)
      .add("docstring", x.docstring, d.docstring)
      .add("alignment", x.alignment, d.alignment)
      .add("selector_parameter", x.selector_parameter, d.selector_parameter)
      .add("selector_setting", x.selector_setting, d.selector_setting)
      .add("visible_ifs", x.visible_ifs, d.visible_ifs)
      .done();
}

doc::Value v(const Pass2CompositeType& x) {
  const Pass2CompositeType d{};
  return Fields()
      .add("interface", x.interface, d.interface)
      .add("type_number", x.type_number, d.type_number)
      .add("template_positional", x.template_positional, d.template_positional)
      .add("array_length", x.array_length, d.array_length)
      .add("docstring", x.docstring, d.docstring)
      .add("visible_ifs", x.visible_ifs, d.visible_ifs)
      .add("members", x.members, d.members)
      .add("name_base", x.name_base, d.name_base)
      .add("name_c_type", x.name_c_type, d.name_c_type)
      .add("name_c_instance", x.name_c_instance, d.name_c_instance)
      .add("safe", x.safe, d.safe)
      .add("legacy_memmap_block", x.legacy_memmap_block, d.legacy_memmap_block)
      .done();
}

doc::Value v(const Pass2UnionType& x) {
  const Pass2UnionType d{};
  return Fields()
      .add("name_base", x.name_base, d.name_base)
      .add("name_c_type", x.name_c_type, d.name_c_type)
      .add("name_c_instance", x.name_c_instance, d.name_c_instance)
      .add("docstring", x.docstring, d.docstring)
      .add("members", x.members, d.members)
      .done();
}

doc::Value v(const stat::V3BackwardsCompatibilityFlags& x) {
  const stat::V3BackwardsCompatibilityFlags d{};
  Fields f;
  // Only the flags listed in this table are exported, each under the name beside its member
  // pointer.
  const std::pair<const char*, bool stat::V3BackwardsCompatibilityFlags::*> flags[] = {
      {"hash_domain_in_c_header", &stat::V3BackwardsCompatibilityFlags::hash_domain_in_c_header},
      {"c_struct_members_in_camel_case", &stat::V3BackwardsCompatibilityFlags::c_struct_members_in_camel_case},
      {"count_in_interface_struct", &stat::V3BackwardsCompatibilityFlags::count_in_interface_struct},
      {"c_defines_for_bitfields", &stat::V3BackwardsCompatibilityFlags::c_defines_for_bitfields},
      {"c_defines_for_enums", &stat::V3BackwardsCompatibilityFlags::c_defines_for_enums},
      {"c_defines_for_logs", &stat::V3BackwardsCompatibilityFlags::c_defines_for_logs},
      {"c_defines_for_old_names", &stat::V3BackwardsCompatibilityFlags::c_defines_for_old_names},
      {"c_defines_for_structs", &stat::V3BackwardsCompatibilityFlags::c_defines_for_structs},
      {"include_block_ids", &stat::V3BackwardsCompatibilityFlags::include_block_ids},
      {"include_block_nums", &stat::V3BackwardsCompatibilityFlags::include_block_nums},
      {"enumerate_block_nums_from_0", &stat::V3BackwardsCompatibilityFlags::enumerate_block_nums_from_0},
      {"old_settings_sizes_name", &stat::V3BackwardsCompatibilityFlags::old_settings_sizes_name},
      {"old_files", &stat::V3BackwardsCompatibilityFlags::old_files},
      {"duplicate_const_define", &stat::V3BackwardsCompatibilityFlags::duplicate_const_define},
  };
  // Each flag is written only when it differs from the default-constructed flags.
  for (const auto& [name, flag] : flags) f.add(name, x.*flag, d.*flag);
  return f.done();
}

doc::Value v(const stat::V3ProjectID& x) {
  const stat::V3ProjectID d{};
  return Fields()
      .add("project_kv", x.project_kv, d.project_kv)
      .add("version_kv", x.version_kv, d.version_kv)
      .add("version_semantic", x.version_semantic, d.version_semantic)
      .done();
}

doc::Value v(const stat::SafeSettings& x) {
  const stat::SafeSettings d{};
  return Fields().add("crc32_init", x.crc32_init, d.crc32_init).add("crc32_xor", x.crc32_xor, d.crc32_xor).done();
}

// Nested metadata records omit their own defaults independently, so a metadata map may be present
// yet hold only the parts that differ.
doc::Value v(const V3ProjectMetadata& x) {
  const V3ProjectMetadata d{};
  return Fields()
      .add("backwards_compatibility", x.backwards_compatibility, d.backwards_compatibility)
      .add("id", x.id, d.id)
      .add("word_size", x.word_size, d.word_size)
      .add("safe_settings", x.safe_settings, d.safe_settings)
      .done();
}

}  // namespace

// `keep_defaults` affects only these seven sections. With it false, an empty `constants` map equal
// to the default is left out; with it true, it is written as an empty map. `padded` is not
// exported.
doc::Value simplify_configuration(const Pass2Configuration& c2, bool keep_defaults) {
  const Pass2Configuration d{};
  return Fields(keep_defaults)
      .add("metadata", c2.metadata, d.metadata)
      .add("constants", c2.constants, d.constants)
      .add("bitfields", c2.bitfields, d.bitfields)
      .add("enums", c2.enums, d.enums)
      .add("memory_views", c2.memory_views, d.memory_views)
      .add("composite_types", c2.composite_types, d.composite_types)
      .add("union_types", c2.union_types, d.union_types)
      .done();
}

}  // namespace revoziz::fw::data
