// The compatibility digests of a settings file: which project data its values were made for.
#pragma once

#include "revoziz/fw/manifest/manifest.hpp"
#include "revoziz/util/bytes.hpp"

namespace revoziz::flashing::plan {

// A version-2 file gives its legacy block list's definition digest as SHA1_CONFIGURATION (the
// definition is looked up as the version-2 road does); a version-3 file gives, per domain of
// its header whose profile names a compatibility kind, that kind with the domain's digest.
// Errors of the settings readers pass on.
fw::manifest::CompatLists settings_compat_lists(ByteView data);

}  // namespace revoziz::flashing::plan
