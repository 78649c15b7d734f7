// Element paths from an interface composite down to one value instance, union selection by
// the discriminant, and queries over the interface composites of a configuration.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "revoziz/fw/data/layout.hpp"
#include "revoziz/fw/data/references.hpp"

namespace revoziz::fw::data {

using pd::device::v3::ExternalPool;
using pd::device::v3::UnfoldedStep;

using TraceNode = std::variant<const Pass2CompositeType*, const Pass2Member*, const V3Variant*>;
struct TraceEntry {
  std::size_t position;
  UnfoldedStep step;
  TraceNode node;
};

// The trace of an absolute path; every failure is a DataReferenceError, logged with the whole
// path. `root`, when given, stands for the composite of the first step (a composite being
// encoded that is not, or not yet in this form, in the configuration).
std::vector<TraceEntry> trace_epath(const Pass2Configuration& c2, const EmbeddedPath& path,
                                    const Pass2CompositeType* root = nullptr);
// (last step, last node).
std::pair<UnfoldedStep, TraceNode> get_epath_member(const Pass2Configuration& c2,
                                                    const EmbeddedPath& path);
// (key, composite) of the start composite.
std::pair<Uuid, const Pass2CompositeType*> get_epath_complex_type(const Pass2Configuration& c2,
                                                                  const EmbeddedPath& path);
Uuid get_epath_last_uuid(const EmbeddedPath& path);
bool epath_is_internal(const EmbeddedPath& path);
FoldedPath epath_to_foldedpath(const Pass2Configuration& c2, const FoldedIndex& index,
                               const EmbeddedPath& path);

// Which composites build_epaths starts from, and which unions it descends into; an empty
// filter passes everything.
using CompositeFilter = std::function<bool(const Uuid&, const Pass2CompositeType&)>;
using UnionFilter = std::function<bool(const Uuid&, const Pass2UnionType&)>;
// A composite filter passing the composites of one interface.
CompositeFilter composites_of(pd::meta::InterfaceID interface);
// Every element path of the configuration, depth first: each composite that passes the filter
// (nested ones included), each of its array entries, and below them every member, array entry
// and bit. A member typed by anything but a composite, union, enum, bit field, common type or
// usize fails with DataTypeError "Unable to build EmbeddedPath for {type}.".
std::vector<EmbeddedPath> build_epaths(const Pass2Configuration& c2,
                                       const CompositeFilter& composite_filter = {},
                                       const UnionFilter& union_filter = {});

// (key, member) of the union member that the member's discriminant selects.
std::pair<Uuid, const Pass2Member*> select_from_union(const Pass2Configuration& c2,
                                                      const ExternalPool* pool,
                                                      const Pass2Member& union_member);
Pass2UnionType reduce_union_to_selection(const Pass2Configuration& c2, const ExternalPool* pool,
                                         const Pass2Member& union_member);
AnnotatedMember annotate_union_setting(const Pass2Configuration& c2, const ExternalPool* pool,
                                       const Pass2Member& union_member);
std::vector<std::pair<Uuid, std::optional<Pass2Atom>>> get_union_settings(const Pass2UnionType& u);
std::pair<Uuid, const V3Variant*> get_variant_by_value(const pd::device::v3::V3Enum& e,
                                                       const Number& value);
// The first direct member of any composite that is typed by this union.
std::pair<Key, const Pass2Member*> get_union_instance(const Pass2Configuration& c2,
                                                      const Pass2UnionType& u);

struct InterfaceComposite {
  pd::meta::InterfaceID interface;
  Uuid uuid;
  const Pass2CompositeType* composite;
};
std::vector<InterfaceComposite> find_interface_composites(const Pass2Configuration& c2);
// The domain of every constant, enum and bit field, and of the interface of every interface
// composite, section by section in configuration order, with repeats.
std::vector<pd::meta::DomainID> find_domains(const Pass2Configuration& c2);

}  // namespace revoziz::fw::data
