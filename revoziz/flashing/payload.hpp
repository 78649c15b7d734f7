// The engine names the payload kinds and compatibility digests, which are core types, without
// qualification.
#pragma once

#include "revoziz/fw/payload.hpp"

namespace revoziz::flashing {

using fw::ASSETS_COMPATTYPES;
using fw::compat_types;
using fw::InterpretiveCompatType;
using fw::lower_name;
using fw::name;
using fw::PAYLOADTYPE_TO_COMPATTYPES;
using fw::PayloadType;
using fw::SETTINGS_COMPATTYPES;

}  // namespace revoziz::flashing
