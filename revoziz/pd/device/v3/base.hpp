// The building blocks of version-3 project data that both validation passes share: keys
// (version-4 UUIDs and the internal keys of members the library creates), pointers written as
// "keyword[uuid]", paths, the name rules, and the records that no pass changes (constants,
// enums with their variants, memory views, docstrings).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "revoziz/fw/data/type/data_type.hpp"
#include "revoziz/pd/meta/domain.hpp"
#include "revoziz/util/doc/value.hpp"
#include "revoziz/util/internal_key.hpp"
#include "revoziz/util/number.hpp"
#include "revoziz/util/ordered_map.hpp"
#include "revoziz/util/record.hpp"
#include "revoziz/util/uuid.hpp"

namespace revoziz::pd::device::v3 {

using util::Number;
using util::OrderedMap;
using util::Uuid;

// Root keys of a project-data file and field names.
inline constexpr std::string_view KEY_VERSION_SCHEMA = "VERSION";
inline constexpr std::string_view KEY_HASH = "SHA1";
inline constexpr std::string_view KEY_DOMAIN = "domain";
inline constexpr std::string_view KEY_CONFIGURATION = "project_configuration";
inline constexpr std::string_view KEY_NAME_BASE = "name_base";
inline constexpr std::string_view KEY_TYPE_NUMBER = "type_number";
// Names of members the library creates.
inline constexpr std::string_view NAME_TYPE_NUMBER = "type number";
inline constexpr std::string_view NAME_NUMBER_OF_TYPES = "number of types";
inline constexpr std::string_view NAMEBASE_CRC_UNSAFE = "unsafe CRC";
inline constexpr std::string_view NAMEBASE_CRC_SAFE = "safe CRC";
inline constexpr std::string_view NAMEC_CRC_SAFE = "_safeSignOffCRC";
// Stands for the safe sign-off checksum member in stored paths.
inline constexpr Uuid UUID_CRC_SAFE = *Uuid::parse("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa");

// ---------------------------------------------------------------------------------------------
// UUIDs and keys

// A UUID read from data: any standard text form; builtin::ValueError "Not a valid UUID." else.
Uuid uuid_from_doc(const util::doc::Value& v);
// A key of project data: a UUID as above that must also be a version-4 UUID of RFC 4122
// (builtin::ValueError "Not a version-4 UUID.").
Uuid uuid4_from_doc(const util::doc::Value& v);

// Internal keys of members that the library creates; never read from data.
class SafeChecksumKey final : public util::InternalKey {
 public:
  // Every safe-checksum key equals every other one and UUID_CRC_SAFE, and hashes like it.
  bool equals(const util::InternalKey& other) const noexcept override;
  std::size_t hash() const noexcept override;
};
class UnsafeChecksumKey final : public util::InternalKey {};
class TypeNumberKey final : public util::InternalKey {};
class PaddingKey final : public util::InternalKey {};

// A version-4 UUID or an internal key.
class Key {
 public:
  Key(Uuid uuid) noexcept : v_(uuid) {}  // NOLINT: UUIDs are keys
  Key(util::InternalKeyPtr internal) noexcept : v_(std::move(internal)) {}  // NOLINT

  template <class K, class... Args>
  static Key make(Args&&... args) {
    return Key(util::InternalKeyPtr(std::make_shared<K>(std::forward<Args>(args)...)));
  }

  bool is_uuid() const noexcept { return std::holds_alternative<Uuid>(v_); }
  bool is_internal() const noexcept { return !is_uuid(); }
  const Uuid* uuid() const noexcept { return std::get_if<Uuid>(&v_); }
  const util::InternalKey* internal() const noexcept;
  template <class K>
  bool is() const noexcept {
    return dynamic_cast<const K*>(internal()) != nullptr;
  }

  // A UUID as its canonical text; the safe-checksum key as UUID_CRC_SAFE in single quotes;
  // other internal keys as their kind's name.
  std::string str() const;

  friend bool operator==(const Key& a, const Key& b) noexcept;
  std::size_t hash() const noexcept;

 private:
  std::variant<Uuid, util::InternalKeyPtr> v_;
};

// One step of a folded or serializable path: a section or field name, or a key.
using PathStep = std::variant<std::string, Key>;
// The names and keys from the configuration root to one entity (a serializable path has only
// UUID keys).
using FoldedPath = std::vector<PathStep>;
using SerializablePath = FoldedPath;
// An array index or a key, as in element paths.
using UnfoldedStep = std::variant<Key, std::uint64_t>;
// The path of one value instance: interface-composite UUID, member keys, array indices and,
// for one bit of a bit field, the variant's UUID last.
using EmbeddedPath = std::vector<UnfoldedStep>;
using PresentationPath = EmbeddedPath;

// The path followed by one more step.
EmbeddedPath extended(const EmbeddedPath& path, UnfoldedStep step);

struct EmbeddedPathHash {
  std::size_t operator()(const EmbeddedPath& path) const noexcept;
};
// Values supplied from outside the project data, by element path.
using ExternalPool = std::unordered_map<EmbeddedPath, std::vector<Number>, EmbeddedPathHash>;

// "composite_types['1b4e…'].members['…']": the path as the record layer prints paths.
std::string to_string(const FoldedPath& path);
util::record::Path to_record_path(const FoldedPath& path);
// An element path read from data: a list of UUID texts and non-negative integers.
EmbeddedPath embedded_path_from_doc(const util::doc::Value& v);
std::string to_string(const EmbeddedPath& path);

}  // namespace revoziz::pd::device::v3

template <>
struct std::hash<revoziz::pd::device::v3::Key> {
  std::size_t operator()(const revoziz::pd::device::v3::Key& k) const noexcept { return k.hash(); }
};

namespace revoziz::pd::device::v3 {

// ---------------------------------------------------------------------------------------------
// Pointers

enum class PointerKind : std::uint8_t {
  constant,
  variant,
  member,
  bitfield,
  enumeration,
  composite,
  union_type,
  function,
  // A native reference to a composite made by the library; never read from data.
  meta_composite,
};

// The keyword of a kind in data ("constant", "enum", ...); empty for meta_composite.
std::string_view keyword(PointerKind kind) noexcept;
// The kind's class name (PointerToConstant, ...).
std::string_view pointer_class_name(PointerKind kind) noexcept;

class Pointer {
 public:
  // Parses "keyword[uuid]" for that kind; builtin::TypeError "References must be stored as
  // strings in YAML." for a value that is no text, builtin::ValueError "Malformed.",
  // "Wrong type of reference." or "Not a valid UUID." for a text that does not fit.
  // meta_composite cannot be parsed: asking for it is a logic error (std::logic_error).
  static Pointer parse(PointerKind kind, const util::doc::Value& v);
  static Pointer parse_text(PointerKind kind, std::string_view text);
  // Only a text of the pointer form "keyword[36 characters]", without checking the keyword.
  static bool has_pointer_form(std::string_view text) noexcept;
  // The native composite pointer of a UUID.
  static Pointer meta_composite(Uuid uuid);
  // An empty placeholder, for records before their fields are read.
  Pointer() = default;

  PointerKind kind() const noexcept { return kind_; }
  const std::string& raw() const noexcept { return raw_; }
  const Uuid& uuid() const noexcept { return uuid_; }
  // "*" and the raw text.
  std::string str() const { return "*" + raw_; }

  util::doc::Value to_doc() const { return util::doc::Value(raw_); }

  friend bool operator==(const Pointer& a, const Pointer& b) noexcept {
    return a.kind_ == b.kind_ && a.raw_ == b.raw_;
  }

 private:
  Pointer(PointerKind kind, std::string raw, Uuid uuid)
      : kind_(kind), raw_(std::move(raw)), uuid_(uuid) {}
  PointerKind kind_ = PointerKind::meta_composite;
  std::string raw_;
  Uuid uuid_;
};

// A field that admits several kinds tries them in order; the first that parses wins. None
// when the text does not fit any (`v` a text of the pointer form with a listed keyword raises
// that kind's error, so that a bad UUID is reported as such).
std::optional<Pointer> parse_pointer_of(std::initializer_list<PointerKind> kinds,
                                        const util::doc::Value& v);

// ---------------------------------------------------------------------------------------------
// Name rules; each raises builtin::ValueError with the rule's message.

// A human name in words: no white space around it, and its snake case a valid identifier.
void check_name_base(const std::string& name);
// A C identifier that is not one of the reserved words below.
void check_name_c(const std::string& name);
// The 35 reserved words that names may not be.
std::span<const std::string_view> reserved_words() noexcept;

// ---------------------------------------------------------------------------------------------
// Values of project data

// An integer field: an integer as it is, a truth value as 1 or 0, a real cut toward zero, a
// text of digits as its number; held as an integer Number.
Number integer_from_doc(const util::doc::Value& v);
// A common type or usize by name.
fw::data::type::MemberDataType simple_type_from_doc(const util::doc::Value& v);
const fw::data::type::CommonDataType* common_type_from_doc(const util::doc::Value& v);
meta::DomainID domain_from_doc(const util::doc::Value& v);
meta::InterfaceID interface_from_doc(const util::doc::Value& v);
// "CommonDataType[u8]", "PlatformDataType[usize]".
std::string to_string(const fw::data::type::MemberDataType& type);

// ---------------------------------------------------------------------------------------------
// Records shared by both passes

struct V3Docstring {
  std::string brief;
  std::string details;
  friend bool operator==(const V3Docstring&, const V3Docstring&) = default;
  // A map of the two fields, or a text that becomes brief.
  static util::record::Schema<V3Docstring> schema();
};

struct V3Constant {
  Number value;
  meta::DomainID domain = meta::DomainID::fwparam;
  std::string name_base;
  std::string name_c;
  fw::data::type::MemberDataType datatype = &fw::data::type::T_USIZE;
  std::optional<V3Docstring> docstring;
  friend bool operator==(const V3Constant&, const V3Constant&) = default;
  static util::record::Schema<V3Constant> schema();
};

struct V3Variant {
  Number value;
  std::string name_base;
  std::string name_c;
  std::optional<V3Docstring> docstring;
  friend bool operator==(const V3Variant&, const V3Variant&) = default;
  static util::record::Schema<V3Variant> schema();
};

// A map of entities keyed by version-4 UUID, in file order.
template <class V>
using UuidMap = OrderedMap<Uuid, V>;

// The base of both enum kinds: the storage type of every variant sets the footprint of a
// member typed by the enum.
struct V3Enum {
  meta::DomainID domain = meta::DomainID::fwparam;
  UuidMap<V3Variant> variants;
  std::optional<V3Docstring> docstring;
  std::string name_base;
  std::string name_c;
  const fw::data::type::CommonDataType* datatype = &fw::data::type::T_U8;
  friend bool operator==(const V3Enum&, const V3Enum&) = default;
  static util::record::Schema<V3Enum> schema();
};

struct V3IntEnum : V3Enum {
  static util::record::Schema<V3IntEnum> schema();
};

// Flags: each variant value is a bit position from 0; variant n stands for 2 to the power n.
struct V3BitField : V3Enum {
  // A copy whose variant values are the powers of two of their positions.
  V3BitField shift() const;
  static util::record::Schema<V3BitField> schema();
};

// A named set of places in the memory map, each a path of UUIDs from an interface composite.
struct V3MemoryView {
  std::vector<std::vector<Uuid>> paths;
  std::string name_base;
  friend bool operator==(const V3MemoryView&, const V3MemoryView&) = default;
  static util::record::Schema<V3MemoryView> schema();
};

}  // namespace revoziz::pd::device::v3

namespace revoziz::util::record {
// UUID keys of entity maps must be version-4 UUIDs.
template <>
struct Reader<util::Uuid> {
  static std::optional<util::Uuid> read(const doc::Value& v, Context& ctx) {
    return ctx.guard([&] { return pd::device::v3::uuid4_from_doc(v); });
  }
};
}  // namespace revoziz::util::record
