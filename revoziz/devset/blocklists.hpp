// Settings blocks from the values of a version-3 settings file: one block per composite of the
// settings interfaces, its wear-levelling capsule encoded with the user's values and a renewed
// closing CRC, and a mask that keeps the device's bits under the masked paths.
#pragma once

#include <utility>
#include <vector>

#include "revoziz/devset/block.hpp"
#include "revoziz/fw/data/epath.hpp"
#include "revoziz/fw/data/references.hpp"
#include "revoziz/pd/meta/ids.hpp"

namespace revoziz::devset {

using InterfaceBlockList = std::pair<pd::meta::InterfaceID, BlockList>;

// The block lists of fwparam, then of pluginparam; an interface without composites has none.
// Each block's index is its composite's position among the composites of its interface sorted by
// type number. The sign-off CRC of a safe block is the pool's value, else the capsule's stored
// one: it is never recomputed from the user's values.
//
// The configuration must be padded (with its capsules). All is checked before any block is made,
// and any failure leaves the caller with no list at all:
// - a settings composite that is an array or has no type number is a DataInputError;
// - a pool entry that names no value the blocks are made of, or a masked path that names nothing
//   in them (a first step that is no settings composite, a path that does not trace, an index
//   beyond its array, a missing element index), is a DataReferenceError naming every such path;
// - `others` are the settings composites of the other project data that the same settings file
//   names (its other domains): entries under them belong to those lists and are passed over;
// - encoding failures pass unchanged.
std::vector<InterfaceBlockList> pool_to_blocklists(const fw::data::Pass2Configuration& padded_configuration,
                                                   const fw::data::ExternalPool& pool,
                                                   const std::vector<fw::data::EmbeddedPath>& masked,
                                                   const std::vector<util::Uuid>& others = {});

}  // namespace revoziz::devset
