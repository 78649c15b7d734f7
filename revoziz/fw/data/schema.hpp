// Version-3 project data as authored (pass 1): the records of one project-data file, with every
// cross-reference still a text pointer, and every validation rule of the format.
//
// The record kinds whose reference fields change between the passes are generic in the
// reference type (`Ref`: a Pointer here, a RichReference once resolved) and the data type of a
// member; fw/data/references.hpp instantiates them for pass 2.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "revoziz/fw/data/type/data_type.hpp"
#include "revoziz/pd/device/v3/base.hpp"
#include "revoziz/pd/meta/domain.hpp"
#include "revoziz/pd/meta/stat/metadata.hpp"
#include "revoziz/util/record.hpp"

namespace revoziz::fw::data {

using pd::device::v3::EmbeddedPath;
using pd::device::v3::Key;
using pd::device::v3::Number;
using pd::device::v3::OrderedMap;
using pd::device::v3::Pointer;
using pd::device::v3::PointerKind;
using pd::device::v3::UuidMap;
using pd::device::v3::Uuid;
using pd::device::v3::V3BitField;
using pd::device::v3::V3Constant;
using pd::device::v3::V3Docstring;
using pd::device::v3::V3IntEnum;
using pd::device::v3::V3MemoryView;
using pd::device::v3::V3Variant;
using pd::meta::stat::V3ProjectMetadata;

// ---------------------------------------------------------------------------------------------
// Generic records of both passes

// A number or a reference (to a constant or a variant).
template <class Ref>
using ValueAtom = std::variant<Ref, Number>;
template <class Ref>
struct AtomPair {
  ValueAtom<Ref> first;
  ValueAtom<Ref> second;
  friend bool operator==(const AtomPair&, const AtomPair&) = default;
};
// One allow-list entry: an atom or a pair of atoms.
template <class Ref>
using AllowEntry = std::variant<ValueAtom<Ref>, AtomPair<Ref>>;
// A literal count or a constant reference.
template <class Ref>
using ArrayLength = std::variant<std::int64_t, Ref>;

template <class Ref>
struct V3MemberValueOverride {
  // Member keys of nested composites, each optionally followed by one array index.
  EmbeddedPath path;
  std::vector<ValueAtom<Ref>> value;
  friend bool operator==(const V3MemberValueOverride&, const V3MemberValueOverride&) = default;
  static util::record::Schema<V3MemberValueOverride> schema();
};

template <class Ref>
struct V3VisibleIf {
  EmbeddedPath selector_parameter;
  ValueAtom<Ref> selector_setting;
  friend bool operator==(const V3VisibleIf&, const V3VisibleIf&) = default;
  static util::record::Schema<V3VisibleIf> schema();
};

template <class Ref, class DataType>
struct V3Member {
  DataType datatype;
  std::string name_base;
  std::string name_c;
  std::optional<ArrayLength<Ref>> array_length;
  std::optional<std::vector<AllowEntry<Ref>>> allowlist;
  // The inherent value, normalised to a list.
  std::optional<std::vector<ValueAtom<Ref>>> value;
  std::optional<std::vector<V3MemberValueOverride<Ref>>> value_overrides;
  std::optional<V3Docstring> docstring;
  std::optional<std::int64_t> alignment;
  EmbeddedPath selector_parameter;
  std::optional<ValueAtom<Ref>> selector_setting;
  std::vector<V3VisibleIf<Ref>> visible_ifs;
  friend bool operator==(const V3Member&, const V3Member&) = default;
  static util::record::Schema<V3Member> schema();
};

template <class Ref, class Member, class MemberKey>
struct V3CompositeType {
  std::optional<pd::meta::InterfaceID> interface;
  std::optional<std::int64_t> type_number;
  std::optional<std::string> template_positional;
  std::optional<ArrayLength<Ref>> array_length;
  std::optional<V3Docstring> docstring;
  std::vector<V3VisibleIf<Ref>> visible_ifs;
  // In storage order.
  OrderedMap<MemberKey, Member> members;
  std::string name_base;
  std::string name_c_type;
  std::string name_c_instance;
  bool safe = false;
  bool legacy_memmap_block = false;
  friend bool operator==(const V3CompositeType&, const V3CompositeType&) = default;
  static util::record::Schema<V3CompositeType> schema();
};

template <class Member>
struct V3UnionType {
  std::string name_base;
  std::string name_c_type;
  std::string name_c_instance;
  std::optional<V3Docstring> docstring;
  // Tried in this order when a selector value is matched.
  UuidMap<Member> members;
  friend bool operator==(const V3UnionType&, const V3UnionType&) = default;
  static util::record::Schema<V3UnionType> schema();
};

// A literal number, a constant reference or a variant reference.
template <class Ref>
using GroupValue = std::variant<std::int64_t, Ref>;

template <class Ref, class Member>
struct V3FunctionType {
  Ref output_struct;
  ArrayLength<Ref> size = std::int64_t{1};
  GroupValue<Ref> group = std::int64_t{1};
  UuidMap<Member> members;
  std::string name_base;
  friend bool operator==(const V3FunctionType&, const V3FunctionType&) = default;
  static util::record::Schema<V3FunctionType> schema();
};

template <class Ref>
struct V3Input {
  Ref output_struct;
  GroupValue<Ref> group = std::int64_t{1};
  std::string name_base;
  friend bool operator==(const V3Input&, const V3Input&) = default;
  static util::record::Schema<V3Input> schema();
};

template <class Ref, class Member>
struct V3Output {
  ArrayLength<Ref> size = std::int64_t{1};
  UuidMap<Member> members;
  std::string name_base;
  friend bool operator==(const V3Output&, const V3Output&) = default;
  static util::record::Schema<V3Output> schema();
};

// The configuration root; its seven sections are the root names of folded paths.
template <class Composite, class Union>
struct V3Configuration {
  V3ProjectMetadata metadata;
  UuidMap<V3Constant> constants;
  UuidMap<V3BitField> bitfields;
  UuidMap<V3IntEnum> enums;
  UuidMap<V3MemoryView> memory_views;
  UuidMap<Composite> composite_types;
  UuidMap<Union> union_types;
  // Set once the composites carry their padding (and capsules); never read from data.
  bool padded = false;
  friend bool operator==(const V3Configuration&, const V3Configuration&) = default;
  static util::record::Schema<V3Configuration> schema();
};

// ---------------------------------------------------------------------------------------------
// Pass 1

// A member's data type as authored: a bitfield, enum, composite, union or function pointer, a
// common type, or usize.
using Pass1DataType = std::variant<Pointer, const type::CommonDataType*, const type::PlatformDataType*>;

using Pass1MemberValueOverride = V3MemberValueOverride<Pointer>;
using Pass1VisibleIf = V3VisibleIf<Pointer>;
using Pass1Member = V3Member<Pointer, Pass1DataType>;
using Pass1CompositeType = V3CompositeType<Pointer, Pass1Member, Uuid>;
using Pass1UnionType = V3UnionType<Pass1Member>;
using Pass1Function = V3FunctionType<Pointer, Pass1Member>;
using Pass1Input = V3Input<Pointer>;
using Pass1Output = V3Output<Pointer, Pass1Member>;
using Pass1Configuration = V3Configuration<Pass1CompositeType, Pass1UnionType>;

// The content of one project-data file.
struct V3FWProjectFileContent {
  std::int64_t VERSION = 3;
  // The compatibility id: the hexadecimal SHA-1 of the project configuration data.
  std::string SHA1;
  pd::meta::DomainID domain = pd::meta::DomainID::fwparam;
  Pass1Configuration project_configuration;
  static util::record::Schema<V3FWProjectFileContent> schema();
};

// Readers of the field kinds that hold pointers; each raises builtin::ValueError or
// builtin::TypeError with the rule's message.
Pass1DataType pass1_datatype_from_doc(const util::doc::Value& v);
// Normalises a value list: bytes become one number per byte, a text that is no constant or
// variant pointer its UTF-8 bytes, a list stays a list, any other single value a list of one.
std::vector<ValueAtom<Pointer>> value_list_from_doc(const util::doc::Value& v);
// An allow-list atom: a constant pointer, a variant pointer or a number.
ValueAtom<Pointer> allowlist_atom_from_doc(const util::doc::Value& v);
// A value-override path, by the rules on empty paths and array indices.
EmbeddedPath override_path_from_doc(const util::doc::Value& v);

// How many values a printf-style template takes; builtin::ValueError for a conversion that is
// not one.
std::size_t count_template_arguments(std::string_view text);

// The printed form of a pass-1 data type: "CommonDataType[u8]", "*enum[…]".
std::string to_string(const Pass1DataType& datatype);

}  // namespace revoziz::fw::data

namespace revoziz::fw::data {
// The pass-1 schemas are defined once, in schema.cpp.
template <> util::record::Schema<Pass1MemberValueOverride> Pass1MemberValueOverride::schema();
template <> util::record::Schema<Pass1VisibleIf> Pass1VisibleIf::schema();
template <> util::record::Schema<Pass1Member> Pass1Member::schema();
template <> util::record::Schema<Pass1CompositeType> Pass1CompositeType::schema();
template <> util::record::Schema<Pass1UnionType> Pass1UnionType::schema();
template <> util::record::Schema<Pass1Function> Pass1Function::schema();
template <> util::record::Schema<Pass1Input> Pass1Input::schema();
template <> util::record::Schema<Pass1Output> Pass1Output::schema();
template <> util::record::Schema<Pass1Configuration> Pass1Configuration::schema();
}  // namespace revoziz::fw::data
