// The wear-levelling capsule in which firmware stores every composite of a settings interface:
// a 16-bit type number, the content, a 32-bit sign-off CRC for safe composites, and a closing
// CRC-16/ARC over everything before it.
#pragma once

#include <functional>
#include <optional>

#include "revoziz/fw/data/references.hpp"
#include "revoziz/pd/meta/domain.hpp"
#include "revoziz/pd/meta/stat/metadata.hpp"
#include "revoziz/util/process_setting.hpp"

namespace revoziz::fw::data {

using SignOffParameters = pd::meta::stat::SafeSettings::Parameters;

// The firmware platform's start and final values of the sign-off CRC are deployment
// configuration, installed once at start-up (util::ScopedSetting replaces them for one scope);
// project data that states its own values wins.
util::ProcessSetting<std::optional<SignOffParameters>>& signoff_defaults();

// The values for this project: its own pair, completed from the configured defaults; a
// DataInputError when a value is stated by neither.
SignOffParameters signoff_parameters(const Pass2Configuration& c2);

// The reflected CRC-32 without final inversion from `start`, XOR `final`; a result of 0 is
// replaced by start XOR final.
std::uint32_t signoff_crc(ByteView content, const SignOffParameters& parameters);

// A composite holding only the type-number member (u16, the composite's type number as its
// value); named "{long instance name} hdr" when a profile is given.
Pass2CompositeType define_wl_header(const pd::meta::InterfaceProfile* profile,
                                    const Pass2CompositeType& composite);

using PadFunction = std::function<Pass2CompositeType(const Pass2Configuration&, const Pass2CompositeType&)>;

// The capsule of one interface composite, unpadded, with both CRCs filled in as inherent values
// from the project's starting values.
Pass2CompositeType encapsulate(const Pass2Configuration& c2, const Uuid& key,
                               const Pass2CompositeType& content, const PadFunction& pad);

}  // namespace revoziz::fw::data
