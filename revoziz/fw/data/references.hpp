// Reference resolution: the key indices of a configuration, the resolved (pass-2) model in
// which every pointer is a RichReference, the checks of that model, the lookups that follow a
// reference again, the reductions of data types and values to plain scalars, and the
// dependency order of composite and union types.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "revoziz/fw/data/schema.hpp"
#include "revoziz/fw/data/type/data_type.hpp"
#include "revoziz/pd/device/v3/base.hpp"
#include "revoziz/pd/meta/domain.hpp"
#include "revoziz/util/doc/value.hpp"
#include "revoziz/util/ordered_map.hpp"

namespace revoziz::fw::data {

using pd::device::v3::FoldedPath;
using pd::device::v3::PathStep;
using pd::device::v3::SerializablePath;

// The classes of project-data entities. `enumeration` is the common base of bit fields and
// integer enums.
enum class EntityClass : std::uint8_t {
  constant,
  variant,
  member,
  bitfield,
  int_enum,
  enumeration,
  memory_view,
  composite,
  union_type,
  function,
};

// "V3Constant", "V3CompositeType", ...: the class as the pass-independent records name it.
std::string_view class_name(EntityClass c) noexcept;
// An entity of class `entity` is an instance of `target` (the enum base counts both kinds).
bool is_instance(EntityClass entity, EntityClass target) noexcept;
// The class a pointer kind refers to, and its root section (none for variants and members).
EntityClass pointer_target(PointerKind kind) noexcept;
std::optional<std::string_view> pointer_root_section(PointerKind kind) noexcept;

// A resolved pointer: its target is looked up by refpath in whichever configuration is at
// hand, so a reference made before padding finds the padded referent.
struct RichReference {
  Pointer pointer;
  EntityClass target_type = EntityClass::composite;
  SerializablePath refpath;
  // Stands for a word-sized pointer in firmware rather than the nested data.
  bool native = false;
  friend bool operator==(const RichReference&, const RichReference&) = default;
  // "*" and the pointer's raw text.
  std::string str() const { return pointer.str(); }
};

// A data type defined outside the project data, for members an application builds itself.
struct ExternalTypeReference {
  std::string typename_c;
  std::optional<std::uint64_t> entry_footprint;
  friend bool operator==(const ExternalTypeReference&, const ExternalTypeReference&) = default;
};

using Pass2DataType = std::variant<RichReference, ExternalTypeReference,
                                   const type::CommonDataType*, const type::PlatformDataType*>;
using Pass2Atom = ValueAtom<RichReference>;
using Pass2MemberValueOverride = V3MemberValueOverride<RichReference>;
using Pass2VisibleIf = V3VisibleIf<RichReference>;
using Pass2Member = V3Member<RichReference, Pass2DataType>;
using Pass2CompositeType = V3CompositeType<RichReference, Pass2Member, Key>;
using Pass2UnionType = V3UnionType<Pass2Member>;
using Pass2Function = V3FunctionType<RichReference, Pass2Member>;
using Pass2Input = V3Input<RichReference>;
using Pass2Output = V3Output<RichReference, Pass2Member>;
using Pass2Configuration = V3Configuration<Pass2CompositeType, Pass2UnionType>;

// Predicates over a pass-2 member's data type.
bool entry_is_common(const Pass2Member& m) noexcept;
bool entry_is_platform_specific(const Pass2Member& m) noexcept;
bool entry_is_simple(const Pass2Member& m) noexcept;
bool entry_is_bitfield(const Pass2Member& m) noexcept;
bool entry_is_nonbd_enum(const Pass2Member& m) noexcept;
bool entry_is_composite(const Pass2Member& m) noexcept;
bool entry_is_union(const Pass2Member& m) noexcept;
bool entry_is_function(const Pass2Member& m) noexcept;
bool entry_is_enum(const Pass2Member& m) noexcept;
bool entry_is_complex(const Pass2Member& m) noexcept;

// A composite built into the firmware framework: it has an interface and a type number below
// that interface's first unreserved number.
bool is_prefab(const Pass2CompositeType& c) noexcept;
// A copy whose members are the composite's own followed by those of each other composite in
// turn (a later member under the same key replaces the earlier one), with `changes` applied.
Pass2CompositeType merge(const Pass2CompositeType& c,
                         const std::vector<const Pass2CompositeType*>& others,
                         const std::function<void(Pass2CompositeType&)>& changes = {});

// ---------------------------------------------------------------------------------------------
// Keys and indices

// Every UUID key of a configuration with its path; pass 2 adds the internal keys.
using SerializableIndex = OrderedMap<Uuid, SerializablePath>;
using FoldedIndex = OrderedMap<Key, FoldedPath>;

// (key, path) of every key of every map of the configuration: the seven sections, the members
// of composites and unions, the variants of enums and bit fields; each entity before the
// entities nested in it.
std::vector<std::pair<Key, FoldedPath>> collect_keys(const Pass1Configuration& c);
std::vector<std::pair<Key, FoldedPath>> collect_keys(const Pass2Configuration& c);

// Where one UUID occurs twice, the index holds the path found last.
SerializableIndex pass1_index(const Pass1Configuration& c1);
FoldedIndex pass2_index(const Pass2Configuration& c2);
// The pass-1 index, or DataInputError naming every UUID that identifies more than one entity
// (each also logged at ERROR).
SerializableIndex check_for_duplicate_uuids(const Pass1Configuration& c1);

// ---------------------------------------------------------------------------------------------
// Resolution

// Resolves every pointer of c1 and checks the result as a pass-2 configuration; c1 stays
// unchanged. Every failure (an unresolved UUID, a wrong kind of target, a failed member
// check) is reported together, each with its path, in one util::record::ValidationError whose
// failures carry a DataReferenceError or builtin::ValueError as cause.
Pass2Configuration parse_c1(const Pass1Configuration& c1, const SerializableIndex* index = nullptr);
// The same over a configuration that is not needed afterwards: what both passes hold (names,
// docstrings, pointers) is moved out of c1, which is left valid but unspecified.
Pass2Configuration parse_c1(Pass1Configuration&& c1, const SerializableIndex* index = nullptr);

// The pass-2 checks of one member and one composite (the first failure of a member rejects
// it); builtin::ValueError with the check's message. Members the library creates are checked
// with these too.
void check_pass2_member(const Pass2Member& m);
void check_pass2_composite(const Pass2CompositeType& c);

// The deepest nesting of composite and union types that a configuration may have; deeper
// nesting is refused when a configuration is loaded, so that every walk over nested types
// stays within a bounded depth.
inline constexpr std::size_t MAX_TYPE_NESTING = 64;

// Resolves a pass-1 configuration: the duplicate-UUID check, parse_c1, the dependency order
// and the nesting bound.
Pass2Configuration resolve_configuration(const Pass1Configuration& c1);
Pass2Configuration resolve_configuration(Pass1Configuration&& c1);

// Reads a configuration from the map under project_configuration, and resolves it as
// resolve_configuration does. A pass-1 failure is reported with the references that do not
// resolve in the same error.
Pass2Configuration load_configuration(const util::doc::Value& project_configuration);

// Ready-to-use project data of one domain.
struct Static {
  pd::meta::DomainID domain_id;
  Pass2Configuration tree;
  FoldedIndex index;
};

// ---------------------------------------------------------------------------------------------
// Lookups

// A non-owning view of one entity of a pass-2 configuration (empty for none).
using Entity = std::variant<std::monostate, const V3Constant*, const V3Variant*,
                            const V3BitField*, const V3IntEnum*, const V3MemoryView*,
                            const Pass2CompositeType*, const Pass2UnionType*, const Pass2Member*>;
EntityClass class_of(const Entity& e);
// The enum of an entity that is a bit field or an integer enum, else null.
const pd::device::v3::V3Enum* as_enum(const Entity& e) noexcept;
// The entity at a folded path, or empty.
Entity entity_at(const Pass2Configuration& c2, const FoldedPath& path);

// The referent; builtin::ValueError "Broken pointer {pointer}; no {path}." for a path that
// leads nowhere, builtin::TypeError "Referent of {pointer} at resolution is {class}, not
// {target class}." for a referent of another class.
Entity resolve_reference(const Pass2Configuration& c2, const RichReference& ref);
// An atom's referent when it is a reference, else the atom's number.
std::variant<Entity, Number> resolve_if_reference(const Pass2Configuration& c2, const Pass2Atom& a);
// The value of a referenced constant or variant, or the atom's own number.
Number reference_by_value(const Pass2Configuration& c2, const Pass2Atom& a);

inline constexpr std::string_view MSG_BAD_TRUNCATED_PATH = "Reference path not valid after truncation.";
inline constexpr std::string_view MSG_WRONG_CONTAINER = "Wrong container type from reference path.";

// (the container's key, the container) of the entity at path: the last two steps are dropped.
std::pair<Key, Entity> foldedpath_to_container(EntityClass container, const Pass2Configuration& c2,
                                               const FoldedPath& path,
                                               std::string_view bad_path = MSG_BAD_TRUNCATED_PATH,
                                               std::string_view wrong_class = MSG_WRONG_CONTAINER);
std::pair<Key, Entity> content_ref_to_container(EntityClass container, EntityClass content,
                                                const Pass2Configuration& c2,
                                                const RichReference& ref);
std::pair<Uuid, const pd::device::v3::V3Enum*> variant_ref_to_enum(const Pass2Configuration& c2,
                                                                   const RichReference& ref);
std::pair<Uuid, const Pass2CompositeType*> member_ref_to_composite(const Pass2Configuration& c2,
                                                                   const RichReference& ref);

struct DeterminedVariant {
  Uuid enum_uuid;
  const pd::device::v3::V3Enum* enumeration;
  Uuid variant_uuid;
  const V3Variant* variant;
};
DeterminedVariant determine_variant(const Pass2Configuration& c2, const RichReference& ref);

// (key, composite) of the first composite, in configuration order, with a member under that
// UUID or a member whose datatype refers to the entity of that UUID; none when there is none.
std::optional<std::pair<Uuid, const Pass2CompositeType*>> get_ancestor(const Pass2Configuration& c2,
                                                                       const Uuid& uuid);
// The composites that contain the reference's target, outermost first. Nesting that forms a
// cycle fails with DataInputError naming the cycle.
std::vector<std::pair<Uuid, const Pass2CompositeType*>> get_ancestors(const Pass2Configuration& c2,
                                                                      const RichReference& ref);

// ---------------------------------------------------------------------------------------------
// Conversions to common types and plain values

// usize becomes the common type of the word size (1, 2, 4 or 8; a builtin::KeyError for any
// other); a common type stays.
const type::CommonDataType& simple_type_to_common(const Pass2Configuration& c2,
                                                  const type::MemberDataType& datatype);
// A reference is resolved, an enum or bit field becomes its storage type; composites, unions
// and external types are a builtin::TypeError.
const type::CommonDataType& nonsimple_type_to_common(const Pass2Configuration& c2,
                                                     const Pass2DataType& datatype);
type::PureValue nonsimple_value_to_pure(const Pass2Configuration& c2, const Pass2Atom& value);
// Reduces both, hands the common type's literal test of the value to the checker and returns
// the plain value.
using LiteralChecker = std::function<void(bool valid)>;
type::PureValue checked_pure_value(const Pass2Configuration& c2, const Pass2DataType& datatype,
                                   const Pass2Atom& value, const LiteralChecker& checker = {});
type::PureValue checked_numeric_value(const Pass2Configuration& c2, const Pass2DataType& datatype,
                                      const Pass2Atom& atom, const LiteralChecker& checker = {});

// The UUIDs of all composites and unions, and of every other entity that a member's datatype
// refers to, each after everything it refers to; produced in waves. A cycle fails with
// DataInputError naming it.
std::vector<Uuid> sort(const Pass2Configuration& c2);

}  // namespace revoziz::fw::data
