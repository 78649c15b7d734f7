/*
 * Converts bus field data between the frame layer's form and the caller's form. The frame layer
 * holds an int64 or a sequence of them; the caller holds bytes, text or the same numbers. The
 * descriptor's name_conf chooses bin or utf8 handling. Wire type ids are looked up by their text
 * in the descriptor registry. A shared byte-range check guards both directions.
 */
#include "revoziz/fw/data/util.hpp"

#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "revoziz/exceptions.hpp"
#include "revoziz/util/text.hpp"

namespace revoziz::fw::data {
namespace {

using gen::nurvbus3c::CommonTypeID;

// The first element outside 0..255 raises the ValueError, and conversion stops there; for example,
// 256 in a bin sequence.
Bytes to_bytes(std::span<const std::int64_t> sequence, std::string_view what) {
  Bytes bytes;
  bytes.reserve(sequence.size());
  for (std::int64_t v : sequence) {
    if (v < 0 || v > 255) {
      throw builtin::ValueError(fmt::format("{} element {} is not a byte (0..255).", what, v));
    }
    bytes.push_back(static_cast<std::uint8_t>(v));
  }
  return bytes;
}

std::vector<std::int64_t> to_sequence(ByteView bytes) {
  return std::vector<std::int64_t>(bytes.begin(), bytes.end());
}

}  // namespace

const type::CommonDataType& nurvbus3c_code_to_datatype(std::string_view type_id) {
  // Only the eight wire ids: the registry also holds types that never travel on the bus.
  return nurvbus3c_code_to_datatype(gen::nurvbus3c::common_type_id(type_id));
}

const type::CommonDataType& nurvbus3c_code_to_datatype(CommonTypeID type_id) {
  // The descriptor is found by the id's text name, so an id with no registered descriptor of that
  // name is a LookupError.
  const auto* datatype = type::CommonDataType::by_name(gen::nurvbus3c::to_string(type_id));
  if (datatype == nullptr) {
    throw builtin::LookupError(
        fmt::format("No common data type '{}'.", gen::nurvbus3c::to_string(type_id)));
  }
  return *datatype;
}

IdiomaticDatum idiomatize_nurvbus3c_datum(const type::CommonDataType& datatype, ProtocolDatum datum) {
  // Only sequences are reinterpreted. A lone int64 is returned as is whatever the datatype, and
  // sequences of other types are moved through unchanged.
  if (auto* sequence = std::get_if<std::vector<std::int64_t>>(&datum)) {
    if (datatype.name_conf() == "bin") return to_bytes(*sequence, "bin");
    if (datatype.name_conf() == "utf8") return idiomatize_str(*sequence);
    return std::move(*sequence);
  }
  return std::get<std::int64_t>(datum);
}

ProtocolDatum protocolize_nurvbus3c_datum(IdiomaticDatum value) {
  return std::visit(
      [](auto&& v) -> ProtocolDatum {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Bytes>) {
          return to_sequence(v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return protocolize_str(v);
        } else {
          return std::move(v);
        }
      },
      std::move(value));
}

std::string idiomatize_str(std::span<const std::int64_t> sequence) {
  std::size_t end = 0;
  while (end < sequence.size() && sequence[end] != 0) ++end;
  const Bytes bytes = to_bytes(sequence.first(end), "utf8");
  std::string text(bytes.begin(), bytes.end());
  // Validation runs after the range check, so an out-of-range byte is reported before bad UTF-8.
  if (!util::is_valid_utf8(text)) {
    throw builtin::ValueError("Invalid UTF-8 in a text field.");
  }
  return text;
}

std::vector<std::int64_t> protocolize_str(std::string_view text) {
  if (!util::is_valid_utf8(text)) {
    throw builtin::ValueError("Text for a utf8 field is not valid UTF-8.");
  }
  // Each char is read as its unsigned byte value, so non-ASCII bytes come out as 128..255.
  return to_sequence(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::vector<util::doc::Value> to_numeric_sequence(const util::doc::Value& value) {
  if (value.is_bytes()) {
    const Bytes& bytes = value.as_bytes();
    return std::vector<util::doc::Value>(bytes.begin(), bytes.end());
  }
  if (value.is_array()) return value.as_array().items();
  return {value};
}

std::int64_t bitfield_value(std::int64_t position) {
  // 62 is the highest position whose weight stays positive in int64: 1 << 62 is
  // 4611686018427387904, while 63 would reach the sign bit. Position 3 gives 8.
  if (position < 0 || position > 62) {
    throw builtin::ValueError(fmt::format("Bit position {} is outside 0..62.", position));
  }
  return std::int64_t{1} << position;
}

}  // namespace revoziz::fw::data
