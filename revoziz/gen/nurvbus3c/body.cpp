/*
 * Gives Nurvbus3 record bodies their shared behaviour: Python-style text for field values,
 * conversion between type-id enumerators and their spellings, hashing and equality, and access to
 * a body's values by position, by name and by kind. A body points at its command type and keeps
 * its values in signature order. Both constructors check only the count against the signatures
 * they are given. values_by_name turns name/value pairs into that ordered list, and every typed
 * accessor goes through at().
 */
#include "revoziz/gen/nurvbus3c/body.hpp"

#include <algorithm>
#include <type_traits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "revoziz/exceptions.hpp"
#include "revoziz/util/hash.hpp"
#include "revoziz/util/text.hpp"

namespace revoziz::gen::nurvbus3c {
namespace {

// The seed starts at the count, and each signature then mixes in its type id, array length and
// name in turn.
std::size_t hash_signatures(Signatures signatures) noexcept {
  std::size_t seed = signatures.size();
  for (const auto& s : signatures) {
    util::hash_mix(seed, static_cast<std::size_t>(s.type_id));
    util::hash_mix(seed, std::hash<int>{}(s.array_len));
    util::hash_mix(seed, std::hash<std::string_view>{}(s.name));
  }
  return seed;
}

std::size_t hash_datum(const IdiomaticDatum& value) noexcept {
  // Starting from the variant index keeps apart kinds whose contents hash alike, such as bytes {1}
  // and the integer sequence (1,).
  std::size_t seed = value.index();
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::int64_t>) {
          util::hash_mix(seed, std::hash<std::int64_t>{}(v));
        } else if constexpr (std::is_same_v<T, std::string>) {
          util::hash_mix(seed, std::hash<std::string>{}(v));
        } else {
          // Reached for both Bytes and integer sequences; each element is widened to int64 before
          // it is hashed.
          for (auto element : v) util::hash_mix(seed, std::hash<std::int64_t>{}(element));
        }
      },
      value);
  return seed;
}

std::string_view kind_name(const IdiomaticDatum& value) noexcept {
  // Assumes the alternatives are declared in this order: integer, bytes, text, then integer
  // sequence.
  switch (value.index()) {
    case 0: return "an integer";
    case 1: return "bytes";
    case 2: return "a text";
    default: return "a sequence of integers";
  }
}

std::string repr_ints(const std::vector<std::int64_t>& values) {
  // Mirrors Python tuple text: one value gives "(5,)", several give "(1, 2)", and none gives "()".
  if (values.size() == 1) return fmt::format("({},)", values[0]);
  return fmt::format("({})", fmt::join(values, ", "));
}

}  // namespace

std::string repr(const IdiomaticDatum& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::int64_t>) {
          return fmt::format("{}", v);
        } else if constexpr (std::is_same_v<T, Bytes>) {
          return util::quoted_literal(ByteView(v));
        } else if constexpr (std::is_same_v<T, std::string>) {
          return util::quoted_literal(std::string_view(v));
        } else {
          return repr_ints(v);
        }
      },
      value);
}

std::string repr(const ProtocolDatum& value) {
  // Anything that is not an integer is read as the sequence; std::get throws bad_variant_access if
  // the value is neither.
  if (const auto* v = std::get_if<std::int64_t>(&value)) return fmt::format("{}", *v);
  return repr_ints(std::get<std::vector<std::int64_t>>(value));
}

std::string_view to_string(CommonTypeID id) noexcept {
  // Relies on each enumerator's value being its position in COMMON_TYPE_IDS; common_type_id
  // searches the same table the other way.
  return COMMON_TYPE_IDS[static_cast<std::size_t>(id)];
}

CommonTypeID common_type_id(std::string_view text) {
  for (std::size_t i = 0; i < std::size(COMMON_TYPE_IDS); ++i) {
    if (COMMON_TYPE_IDS[i] == text) return static_cast<CommonTypeID>(i);
  }
  throw builtin::LookupError(fmt::format("Unknown Nurvbus3 type id {}.", util::quoted_literal(text)));
}

bool signatures_equal(Signatures a, Signatures b) noexcept {
  // The four-iterator std::equal also compares lengths, so a list that is a prefix of the other
  // one is unequal.
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

std::size_t NurvbusCommandType::hash() const noexcept {
  std::size_t seed = code;
  util::hash_mix(seed, std::hash<std::string_view>{}(name));
  util::hash_mix(seed, std::hash<std::string_view>{}(desc));
  util::hash_mix(seed, hash_signatures(args));
  util::hash_mix(seed, pass_fail ? 1U : 0U);
  util::hash_mix(seed, hash_signatures(reps));
  return seed;
}

namespace {

void check_count(const NurvbusCommandType& cmdtype, std::size_t given, Signatures signatures) {
  // Widths, ranges and array lengths are checked when the record is packed; only the number of
  // values must match, so that positions and names stay aligned.
  if (given != signatures.size()) {
    throw builtin::TypeError(fmt::format("{} takes {} field value(s), got {}.", cmdtype.name,
                                         signatures.size(), given));
  }
}

}  // namespace

NurvbusBody::NurvbusBody(const NurvbusCommandType& cmdtype, std::vector<IdiomaticDatum>&& values,
                         Signatures signatures)
    : cmdtype_(&cmdtype), values_(std::move(values)) {
  // The values are moved in before they are counted, so a mismatch throws after the caller's
  // vector has already been consumed.
  check_count(cmdtype, values_.size(), signatures);
}

NurvbusBody::NurvbusBody(const NurvbusCommandType& cmdtype,
                         std::initializer_list<IdiomaticDatum*> values, Signatures signatures)
    : cmdtype_(&cmdtype) {
  // The count is checked before anything is moved, so a mismatch leaves the caller's values
  // untouched; on success each pointed-to value is left moved-from.
  check_count(cmdtype, values.size(), signatures);
  values_.reserve(values.size());
  for (IdiomaticDatum* value : values) values_.push_back(std::move(*value));
}

// Out of line, so that the record types' destructors do not each inline the vector's.
NurvbusBody::~NurvbusBody() = default;

Signatures NurvbusBody::get_signatures() const {
  // field() calls get_signatures(), so on a body that uses this definition every lookup by name
  // throws NotImplementedError.
  throw builtin::NotImplementedError("NurvbusBody has no signatures of its own.");
}

std::string NurvbusBody::type_name() const {
  // A command type named "Ping" gives "PingResponse" or "PingCommand".
  return fmt::format("{}{}", cmdtype().name, is_response() ? "Response" : "Command");
}

const IdiomaticDatum& NurvbusBody::at(std::ptrdiff_t position) const {
  const auto n = static_cast<std::ptrdiff_t>(values_.size());
  // Negative positions count from the end, as in Python: with 3 values, -1 gives index 2 and -4
  // gives -1, which is rejected; the message repeats the position as it was given.
  const std::ptrdiff_t index = position < 0 ? position + n : position;
  if (index < 0 || index >= n) {
    throw builtin::IndexError(fmt::format("{} has no element {} (it has {}).", type_name(),
                                          position, values_.size()));
  }
  return values_[static_cast<std::size_t>(index)];
}

const IdiomaticDatum& NurvbusBody::field(std::string_view name) const {
  const Signatures signatures = get_signatures();
  // The first signature with the name decides; values_.at throws std::out_of_range when there are
  // fewer values than signatures.
  for (std::size_t i = 0; i < signatures.size(); ++i) {
    if (signatures[i].name == name) return values_.at(i);
  }
  throw builtin::KeyError(fmt::format("{} has no field {}.", type_name(), util::quoted_literal(name)));
}

std::int64_t NurvbusBody::int_at(std::size_t position) const {
  // A bad position is an IndexError from at(); a value of another kind is a TypeError that names
  // the kind it holds.
  const auto& value = at(static_cast<std::ptrdiff_t>(position));
  if (const auto* v = std::get_if<std::int64_t>(&value)) return *v;
  throw builtin::TypeError(fmt::format("Field {} of {} holds {}, not an integer.", position,
                                       type_name(), kind_name(value)));
}

const Bytes& NurvbusBody::bytes_at(std::size_t position) const {
  const auto& value = at(static_cast<std::ptrdiff_t>(position));
  if (const auto* v = std::get_if<Bytes>(&value)) return *v;
  throw builtin::TypeError(fmt::format("Field {} of {} holds {}, not bytes.", position,
                                       type_name(), kind_name(value)));
}

const std::string& NurvbusBody::text_at(std::size_t position) const {
  const auto& value = at(static_cast<std::ptrdiff_t>(position));
  if (const auto* v = std::get_if<std::string>(&value)) return *v;
  throw builtin::TypeError(fmt::format("Field {} of {} holds {}, not a text.", position,
                                       type_name(), kind_name(value)));
}

const std::vector<std::int64_t>& NurvbusBody::ints_at(std::size_t position) const {
  const auto& value = at(static_cast<std::ptrdiff_t>(position));
  if (const auto* v = std::get_if<std::vector<std::int64_t>>(&value)) return *v;
  throw builtin::TypeError(fmt::format("Field {} of {} holds {}, not a sequence of integers.",
                                       position, type_name(), kind_name(value)));
}

std::size_t NurvbusBody::hash() const noexcept {
  // Mixes in the command type's hash, the direction and each value in order, the same three parts
  // that operator== compares.
  std::size_t seed = cmdtype().hash();
  util::hash_mix(seed, is_response() ? 1U : 0U);
  for (const auto& value : values_) util::hash_mix(seed, hash_datum(value));
  return seed;
}

bool operator==(const NurvbusBody& a, const NurvbusBody& b) noexcept {
  return a.is_response() == b.is_response() && a.cmdtype() == b.cmdtype() && a.values_ == b.values_;
}

std::vector<IdiomaticDatum> values_by_name(
    Signatures signatures,
    std::initializer_list<std::pair<std::string_view, IdiomaticDatum>> named) {
  // One slot per signature, null until a pair names it; the pointers refer into the initializer
  // list, which lives until the call returns.
  std::vector<const IdiomaticDatum*> slots(signatures.size(), nullptr);
  for (const auto& entry : named) {
    const std::string_view name = entry.first;
    const IdiomaticDatum& value = entry.second;
    auto it = std::find_if(signatures.begin(), signatures.end(),
                           [&](const Signature& s) { return s.name == name; });
    if (it == signatures.end()) {
      throw builtin::TypeError(fmt::format("Unexpected field {}.", util::quoted_literal(name)));
    }
    auto& slot = slots[static_cast<std::size_t>(it - signatures.begin())];
    // A non-null slot means the same name already appeared earlier in the list.
    if (slot != nullptr) throw builtin::TypeError(fmt::format("Field {} given twice.", util::quoted_literal(name)));
    slot = &value;
  }
  std::vector<IdiomaticDatum> values;
  values.reserve(slots.size());
  for (std::size_t i = 0; i < slots.size(); ++i) {
    // Only the first unfilled slot in signature order is reported. With signatures (a, b), the
    // pairs {b: 2, a: 1} give [1, 2], while {b: 2} alone fails on a.
    if (slots[i] == nullptr) {
      throw builtin::TypeError(fmt::format("Missing field {}.", util::quoted_literal(signatures[i].name)));
    }
    // Copied rather than moved, because the initializer list's elements are const.
    values.push_back(*slots[i]);
  }
  return values;
}

}  // namespace revoziz::gen::nurvbus3c
