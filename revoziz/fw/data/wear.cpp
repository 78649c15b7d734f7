/*
 * Builds the wear-levelling capsule of an interface composite and computes the CRCs that seal it.
 * encapsulate lays out the header, content and checksum members, then runs the caller's pad
 * function over a copy of them. It encodes filtered copies of the padded capsule to get first the
 * 32-bit sign-off CRC, for safe composites only, and then the 16-bit closing CRC. It writes both
 * CRCs into the unpadded capsule it returns. The sign-off CRC's start and final values come from
 * the project metadata, completed from a process-wide default setting.
 */
#include "revoziz/fw/data/wear.hpp"

#include <fmt/format.h>

#include "revoziz/exceptions.hpp"
#include "revoziz/fw/data/codec.hpp"
#include "revoziz/fw/data/layout.hpp"
#include "revoziz/util/crc.hpp"

namespace revoziz::fw::data {

namespace v3 = pd::device::v3;

namespace {

Pass2Member checksum_member(const type::CommonDataType& datatype, std::string_view name) {
  Pass2Member m;
  m.datatype = &datatype;
  m.name_base = std::string(name);
  // A placeholder value of 0, so that the capsule can be padded and encoded before the real CRC is
  // known.
  m.value = std::vector<Pass2Atom>{Pass2Atom(Number(0))};
  return m;
}

// A copy without the members the predicate picks.
Pass2CompositeType without(const Pass2CompositeType& c, const std::function<bool(const Key&)>& drop) {
  Pass2CompositeType out = c;
  // Members are rebuilt from an empty map in their original order, keeping every member the
  // predicate does not pick.
  out.members = OrderedMap<Key, Pass2Member>{};
  for (const auto& [key, m] : c.members) {
    if (!drop(key)) out.members.insert(key, m);
  }
  return out;
}

void set_value(Pass2CompositeType& c, const Key& key, std::uint64_t value) {
  Pass2Member* m = c.members.find(key);
  m->value = std::vector<Pass2Atom>{Pass2Atom(Number(static_cast<unsigned long long>(value)))};
}

}  // namespace

util::ProcessSetting<std::optional<SignOffParameters>>& signoff_defaults() {
  // The function-local static is constructed once, on first use, and every caller gets the same
  // object.
  static util::ProcessSetting<std::optional<SignOffParameters>> setting;
  return setting;
}

SignOffParameters signoff_parameters(const Pass2Configuration& c2) {
  const auto& stated = c2.metadata.safe_settings;
  // Only when both values are stated does the project ignore the configured defaults entirely.
  if (stated.crc32_init && stated.crc32_xor) return {*stated.crc32_init, *stated.crc32_xor};
  const auto defaults = signoff_defaults().get();
  if (!defaults) {
    throw DataInputError(
        "A safe composite cannot be encapsulated: neither the project data nor the platform "
        "configuration gives the start and final values of the sign-off CRC.");
  }
  return stated.resolve(*defaults);
}

std::uint32_t signoff_crc(ByteView content, const SignOffParameters& p) {
  const std::uint32_t crc = util::CRCLegacy::crc32(content, p.crc32_init) ^ p.crc32_xor;
  // A raw result of 0 is replaced by init XOR final, so the stored CRC can be 0 only when those
  // two values are equal.
  return crc == 0 ? p.crc32_init ^ p.crc32_xor : crc;
}

Pass2CompositeType define_wl_header(const pd::meta::InterfaceProfile* profile, const Pass2CompositeType& composite) {
  Pass2CompositeType header;
  header.name_base = profile != nullptr ? fmt::format("{} hdr", profile->name.long_instance) : std::string();
  Pass2Member tn;
  tn.datatype = &type::T_U16;
  tn.name_base = std::string(v3::NAME_TYPE_NUMBER);
  // Without a type number, the member is left with no value.
  if (composite.type_number) tn.value = std::vector<Pass2Atom>{Pass2Atom(Number(*composite.type_number))};
  header.members.insert(Key::make<v3::TypeNumberKey>(), std::move(tn));
  return header;
}

Pass2CompositeType encapsulate(const Pass2Configuration& c2, const Uuid& key, const Pass2CompositeType& content,
                               const PadFunction& pad) {
  Pass2CompositeType capsule = content;
  // Fixes the member order: the header's type-number member first, then the content members, then
  // the checksum members as they are inserted below.
  capsule.members = define_wl_header(nullptr, content).members;
  for (const auto& [k, m] : content.members) capsule.members.insert(k, m);
  const Key safe_key = Key::make<v3::SafeChecksumKey>();
  const Key unsafe_key = Key::make<v3::UnsafeChecksumKey>();
  if (content.safe) capsule.members.insert(safe_key, checksum_member(type::T_U32, v3::NAMEBASE_CRC_SAFE));
  if (content.safe) capsule.members.find(safe_key)->name_c = std::string(v3::NAMEC_CRC_SAFE);
  capsule.members.insert(unsafe_key, checksum_member(type::T_U16, v3::NAMEBASE_CRC_UNSAFE));

  Pass2CompositeType padded = pad(c2, capsule);
  // Measured before anything is encoded: a capsule above MAX_FOOTPRINT is refused here rather
  // than after encoding every value of it.
  (void)measure_total_footprint(c2, padded);
  // The sign-off CRC covers the padded content without the type number, both checksum members and
  // the last padding member.
  if (content.safe) {
    const Key* last_padding = nullptr;
    for (const auto& [k, m] : padded.members) {
      if (k.is<v3::PaddingKey>()) last_padding = &k;
    }
    if (last_padding == nullptr) throw builtin::ValueError("Did not find any items of type PaddingKey in collection.");
    const Key tail = *last_padding;
    const Pass2CompositeType covered = without(padded, [&](const Key& k) {
      return k.is<v3::TypeNumberKey>() || k.is<v3::SafeChecksumKey>() || k.is<v3::UnsafeChecksumKey>() || k == tail;
    });
    const Bytes bytes = encode_interface_composite(c2, key, covered, nullptr);
    const std::uint32_t crc = signoff_crc(bytes, signoff_parameters(c2));
    // Written into padded before the closing CRC is computed, so the closing CRC covers the
    // sign-off value; also written into capsule, because capsule is what is returned.
    set_value(padded, safe_key, crc);
    set_value(capsule, safe_key, crc);
  }
  const Pass2CompositeType closed = without(padded, [](const Key& k) { return k.is<v3::UnsafeChecksumKey>(); });
  // The closing CRC covers everything in the padded capsule except the unsafe checksum member
  // itself.
  const std::uint16_t closing = util::calculate_crc(encode_interface_composite(c2, key, closed, nullptr));
  set_value(capsule, unsafe_key, closing);
  return capsule;
}

}  // namespace revoziz::fw::data
