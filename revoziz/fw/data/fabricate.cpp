/*
 * Builds fixed UUIDs and resolved references for configurations written in code. make_uuids fills
 * UUIDS once; uuid_at, uuid_name and the rr_to_ helpers index into it. fabricate_reference and
 * rr_to_variant both build their pointers through pointer_to, so the pointer text and the path of
 * each reference name the same key.
 */
#include "revoziz/fw/data/fabricate.hpp"

#include <fmt/format.h>

#include "revoziz/exceptions.hpp"

namespace revoziz::fw::data {

namespace v3 = pd::device::v3;

namespace {

std::array<Uuid, UUIDS_COUNT> make_uuids() {
  std::array<Uuid, UUIDS_COUNT> out;
  for (std::size_t n = 0; n < UUIDS_COUNT; ++n) {
    Uuid::Octets o{};
    // Only the last octet varies, and n stays below 30, so it fits in one octet and each of the 30
    // entries differs from the others.
    o[15] = static_cast<std::uint8_t>(n);
    o[6] = 0x40;  // version 4
    o[8] = 0x80;  // RFC 4122 variant
    out[n] = Uuid(o);
  }
  return out;
}

const Uuid& uuid_at(std::size_t i) {
  // The bound is checked before indexing, so rr_to_constant(30) or a 31st domain passed to
  // raw_constants throws IndexError.
  if (i >= UUIDS_COUNT) throw builtin::IndexError(fmt::format("No UUIDS[{}].", i));
  return UUIDS[i];
}

// The kinds that have a root section, in the order a reference is fabricated by.
constexpr std::array<PointerKind, 6> ROOTED_KINDS{PointerKind::constant,  PointerKind::bitfield,
                                                  PointerKind::enumeration, PointerKind::composite,
                                                  PointerKind::union_type, PointerKind::function};

Pointer pointer_to(PointerKind kind, const Uuid& key) {
  // The text is parsed back with its kind, so the pointer has the same form as one parsed from
  // "keyword(kind)[canonical key text]".
  return Pointer::parse_text(kind, fmt::format("{}[{}]", v3::keyword(kind), key.str()));
}

}  // namespace

const std::array<Uuid, UUIDS_COUNT> UUIDS = make_uuids();

std::string uuid_name(const Uuid& uuid) {
  for (std::size_t n = 0; n < UUIDS_COUNT; ++n) {
    if (UUIDS[n] == uuid) return fmt::format("UUIDS[{}]", n);
  }
  return uuid.str();
}

RichReference fabricate_reference(const Uuid& key, EntityClass kind, bool native) {
  for (const PointerKind pk : ROOTED_KINDS) {
    const EntityClass target = pointer_target(pk);
    // The first kind in ROOTED_KINDS whose target passes is_instance wins, so the array order
    // decides when a class matches several kinds.
    if (!is_instance(kind, target)) continue;
    const auto section = pointer_root_section(pk);
    return RichReference{pointer_to(pk, key), target, SerializablePath{std::string(*section), Key(key)}, native};
  }
  throw builtin::ValueError(fmt::format("Unable to fabricate reference to {}.", class_name(kind)));
}

util::doc::Value raw_constants(std::initializer_list<pd::meta::DomainID> domains) {
  util::doc::Map constants;
  std::size_t k = 0;
  for (const auto domain : domains) {
    // Entry k uses key UUIDS[k], name n{2k} and value 2k+1; for example, the second domain gives
    // UUIDS[1], "n2" and 3.
    constants.push_back(util::doc::Value(uuid_at(k).str()),
                        util::doc::Value(util::doc::Map{{"name_base", fmt::format("n{}", 2 * k)},
                                                        {"datatype", "u8"},
                                                        {"value", static_cast<std::int64_t>(2 * k + 1)},
                                                        {"domain", domain.name()}}));
    ++k;
  }
  return util::doc::Value(util::doc::Map{{"constants", util::doc::Value(std::move(constants))}});
}

RichReference rr_to_constant(std::size_t i) { return fabricate_reference(uuid_at(i), EntityClass::constant); }

RichReference rr_to_variant(std::size_t e, std::size_t v) {
  const Uuid& en = uuid_at(e);
  const Uuid& var = uuid_at(v);
  // The path runs through the owning enum because variants have no root section, and native is
  // always false.
  return RichReference{pointer_to(PointerKind::variant, var), EntityClass::variant,
                       SerializablePath{std::string("enums"), Key(en), std::string("variants"), Key(var)}, false};
}

}  // namespace revoziz::fw::data
