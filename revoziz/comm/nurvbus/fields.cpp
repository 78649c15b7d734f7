/*
 * Converts between record field values and little-endian wire bytes, following catalogue
 * signatures. An array_len of 0 marks a scalar, a positive value a fixed element count, and a
 * negative value an array that takes all remaining bytes. pack_fields checks each value against
 * its field's width and signedness before appending it. unpack_chunk takes one field from the
 * front of a payload and returns the bytes that remain, and unpack_fields chains those calls in
 * signature order. password_ranges walks the same layout over packed arguments to locate password
 * fields.
 */
#include "revoziz/comm/nurvbus/fields.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "revoziz/exceptions.hpp"
#include "revoziz/fw/data/util.hpp"
#include "revoziz/util/le_reader.hpp"
#include "revoziz/util/text.hpp"

namespace revoziz::comm::nurvbus {

namespace {

// Only these three types are signed; bin and utf8 count as unsigned bytes.
bool is_signed(CommonTypeID t) {
  return t == CommonTypeID::i8 || t == CommonTypeID::i16 || t == CommonTypeID::i32;
}

// The value must lie in the type's range: i8 takes -128 to 127, u16 takes 0 to 65535, so 200 as i8
// raises ValueError.
void pack_scalar(Bytes& out, CommonTypeID type_id, std::int64_t value) {
  const std::size_t width = type_size(type_id);
  const int bits = static_cast<int>(width * 8);
  const std::int64_t lo = is_signed(type_id) ? -(std::int64_t{1} << (bits - 1)) : 0;
  const std::int64_t hi = is_signed(type_id) ? (std::int64_t{1} << (bits - 1)) - 1
                                             : (std::int64_t{1} << bits) - 1;
  if (value < lo || value > hi) {
    throw builtin::ValueError(fmt::format("Value {} does not fit type {}.", value,
                                          gen::nurvbus3c::to_string(type_id)));
  }
  // A negative value cast to unsigned is in two's complement, so -1 packed as i16 becomes FF FF.
  util::append_le(out, static_cast<std::uint64_t>(value), width);
}

// Signed values are sign-extended by subtracting 2^bits when the top bit is set. Example: i16
// bytes FE FF load as 0xFFFE; 0x8000 is set, and 0xFFFE - 0x10000 = -2.
std::int64_t unpack_scalar(CommonTypeID type_id, const std::uint8_t* p) {
  const std::size_t width = type_size(type_id);
  const std::uint64_t v = util::load_le(ByteView(p, width));
  if (is_signed(type_id)) {
    const std::uint64_t sign = std::uint64_t{1} << (width * 8 - 1);
    if (v & sign) return static_cast<std::int64_t>(v) - static_cast<std::int64_t>(sign << 1);
  }
  return static_cast<std::int64_t>(v);
}

}  // namespace

// Enum values not listed fall through to a width of 1.
std::size_t type_size(CommonTypeID type_id) {
  switch (type_id) {
    case CommonTypeID::i8:
    case CommonTypeID::u8:
    case CommonTypeID::bin:
    case CommonTypeID::utf8: return 1;
    case CommonTypeID::i16:
    case CommonTypeID::u16: return 2;
    case CommonTypeID::i32:
    case CommonTypeID::u32: return 4;
  }
  return 1;
}

// Renders a value in a quoted, Python-like printed form. Bytes appear as b'…' with backslash and
// quote escaped and non-printables as \xNN, so 41 0A 27 prints as b'A\x0a\''. Strings are quoted
// without escaping, and integer lists print as tuples.
std::string printed(const IdiomaticDatum& value) {
  struct Visitor {
    std::string operator()(std::int64_t v) const { return std::to_string(v); }
    std::string operator()(const Bytes& b) const {
      std::string out = "b'";
      for (auto c : b) {
        if (c == '\\' || c == '\'') {
          out += '\\';
          out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
          out += static_cast<char>(c);
        } else {
          out += fmt::format("\\x{:02x}", c);
        }
      }
      return out + "'";
    }
    std::string operator()(const std::string& s) const { return "'" + s + "'"; }
    std::string operator()(const std::vector<std::int64_t>& v) const {
      std::string out = "(";
      for (std::size_t i = 0; i < v.size(); ++i) {
        if (i) out += ", ";
        out += std::to_string(v[i]);
      }
      // A one-element tuple keeps its trailing comma, as in (5,).
      if (v.size() == 1) out += ",";
      return out + ")";
    }
  };
  return std::visit(Visitor{}, value);
}

// The value count must equal the field count. A scalar field needs an integer. An unsigned
// byte-wide array takes Bytes as they are. Any other array value is converted by
// protocolize_nurvbus3c_datum and must become an integer list, each element range-checked. A fixed
// array_len must match the element count; a negative one takes any count.
Bytes pack_fields(Signatures signatures, const std::vector<IdiomaticDatum>& values) {
  if (values.size() != signatures.size()) {
    throw builtin::TypeError(fmt::format("Record holds {} value(s) for {} field(s).",
                                         values.size(), signatures.size()));
  }
  Bytes out;
  for (std::size_t i = 0; i < signatures.size(); ++i) {
    const auto& sig = signatures[i];
    const auto& value = values[i];
    if (sig.array_len == 0) {
      const auto* scalar = std::get_if<std::int64_t>(&value);
      if (!scalar) {
        throw builtin::TypeError(fmt::format("Unable to pack {} as a single value on Nurvbus3/Hestbus4.",
                                             printed(value)));
      }
      pack_scalar(out, sig.type_id, *scalar);
      continue;
    }
    // Bytes in a byte array are their own packing: a flash packet is copied whole rather than
    // widened to one integer per byte and packed back.
    if (const auto* bytes = std::get_if<Bytes>(&value); bytes && type_size(sig.type_id) == 1 && !is_signed(sig.type_id)) {
      if (sig.array_len > 0 && bytes->size() != static_cast<std::size_t>(sig.array_len)) {
        throw builtin::ValueError(fmt::format("Field \u201c{}\u201d takes {} element(s), not {}.",
                                              sig.name, sig.array_len, bytes->size()));
      }
      out.insert(out.end(), bytes->begin(), bytes->end());
      continue;
    }
    // Bus data of an array: bytes and text become their byte values.
    const auto proto = fw::data::protocolize_nurvbus3c_datum(value);
    const auto* sequence = std::get_if<std::vector<std::int64_t>>(&proto);
    if (!sequence) {
      throw RevozizException(
          fmt::format("Unable to pack {} as an array on Nurvbus3/Hestbus4.", printed(value)));
    }
    const std::vector<std::int64_t>& elements = *sequence;
    if (sig.array_len > 0 && elements.size() != static_cast<std::size_t>(sig.array_len)) {
      throw builtin::ValueError(fmt::format("Field \u201c{}\u201d takes {} element(s), not {}.",
                                            sig.name, sig.array_len, elements.size()));
    }
    for (auto e : elements) pack_scalar(out, sig.type_id, e);
  }
  return out;
}

// A bin field yields Bytes and a utf8 field yields text; the other types yield an integer list. A
// rest-of-payload field needs whole elements: 5 bytes of u16 raise GotBadReply, while 6 give three
// values.
std::pair<IdiomaticDatum, ByteView> unpack_chunk(CommonTypeID type_id, int array_len,
                                                 ByteView raw) {
  const std::size_t width = type_size(type_id);
  std::size_t count = 0;
  if (array_len == 0) {
    if (raw.size() < width) {
      throw GotBadReply(fmt::format("Payload ends inside a field: {} byte(s) left, {} wanted.",
                                    raw.size(), width));
    }
    return {unpack_scalar(type_id, raw.data()), raw.subspan(width)};
  }
  if (array_len < 0) {
    if (raw.size() % width != 0) {
      throw GotBadReply(fmt::format("Payload rest of {} byte(s) is no whole number of {}-byte elements.",
                                    raw.size(), width));
    }
    count = raw.size() / width;
  } else {
    count = static_cast<std::size_t>(array_len);
    // 64-bit arithmetic: count is at most 2^31 and width at most 4.
    if (static_cast<std::uint64_t>(raw.size()) < static_cast<std::uint64_t>(count) * width) {
      throw GotBadReply(fmt::format("Payload ends inside a field: {} byte(s) left, {} wanted.",
                                    raw.size(), count * width));
    }
  }
  const std::size_t used = count * width;
  if (type_id == CommonTypeID::bin) {
    return {Bytes(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(used)), raw.subspan(used)};
  }
  if (type_id == CommonTypeID::utf8) {
    // The text ends at the first zero byte or at the field's end. Bytes after the zero are still
    // consumed, so the next field starts after the whole field.
    std::size_t end = 0;
    while (end < used && raw[end] != 0) ++end;
    if (!util::is_valid_utf8(ByteView(raw.data(), end))) {
      // Device data: a bad reply, like any other malformed field.
      throw GotBadReply("Reply text is not valid UTF-8.");
    }
    return {std::string(reinterpret_cast<const char*>(raw.data()), end), raw.subspan(used)};
  }
  std::vector<std::int64_t> values;
  values.reserve(count);
  for (std::size_t k = 0; k < count; ++k) values.push_back(unpack_scalar(type_id, raw.data() + k * width));
  return {std::move(values), raw.subspan(used)};
}

std::vector<IdiomaticDatum> unpack_fields(Signatures signatures, ByteView payload) {
  std::vector<IdiomaticDatum> values;
  values.reserve(signatures.size());
  ByteView rest = payload;
  for (const auto& sig : signatures) {
    auto [value, after] = unpack_chunk(sig.type_id, sig.array_len, rest);
    values.push_back(std::move(value));
    rest = after;
  }
  return values;
}

// Lays fields out at the same offsets pack_fields gives. A rest-of-payload field covers whatever
// is left of args_size, and each range is clipped to args_size. Example: a u8 field followed by a
// u32 scalar named "password", with args_size 5, gives (1, 4).
std::vector<std::pair<std::size_t, std::size_t>> password_ranges(Signatures signatures,
                                                                 std::size_t args_size) {
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  std::size_t offset = 0;
  for (const auto& sig : signatures) {
    const std::size_t width = type_size(sig.type_id);
    std::size_t len = 0;
    if (sig.array_len == 0) {
      len = width;
    } else if (sig.array_len < 0) {
      len = args_size > offset ? args_size - offset : 0;
    } else {
      len = static_cast<std::size_t>(sig.array_len) * width;
    }
    if (sig.name == "password" && offset < args_size) {
      ranges.emplace_back(offset, std::min(len, args_size - offset));
    }
    offset += len;
  }
  return ranges;
}

}  // namespace revoziz::comm::nurvbus
