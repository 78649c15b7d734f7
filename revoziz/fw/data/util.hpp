// Bus field values between the form callers hold (bytes, text, numbers) and the plain numbers
// and sequences of numbers that the frame layer packs; and two helpers of project-data values.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "revoziz/fw/data/type/data_type.hpp"
#include "revoziz/gen/nurvbus3c/body.hpp"
#include "revoziz/util/doc/value.hpp"

namespace revoziz::fw::data {

using gen::nurvbus3c::IdiomaticDatum;
using gen::nurvbus3c::ProtocolDatum;

// The common data type of a wire type id ("u8" ... "utf8"); a LookupError for any other text.
const type::CommonDataType& nurvbus3c_code_to_datatype(std::string_view type_id);
const type::CommonDataType& nurvbus3c_code_to_datatype(gen::nurvbus3c::CommonTypeID type_id);

// Bus data to the caller's form: a sequence under bin becomes bytes (a ValueError for an element
// outside 0..255), under utf8 a text (idiomatize_str); anything else is returned unchanged.
IdiomaticDatum idiomatize_nurvbus3c_datum(const type::CommonDataType& datatype, ProtocolDatum datum);

// The caller's form to bus data: bytes become their byte values, a text its UTF-8 byte values
// (protocolize_str); anything else is returned unchanged.
ProtocolDatum protocolize_nurvbus3c_datum(IdiomaticDatum value);

// The byte values up to (not including) the first zero, decoded as strict UTF-8: overlong
// forms, surrogates and code points above U+10FFFF are a ValueError, as is an element outside
// 0..255. Device text reaches the caller only when it is valid.
std::string idiomatize_str(std::span<const std::int64_t> sequence);

// The UTF-8 bytes of a text, with no terminator and no fill; a ValueError when the text is not
// valid UTF-8.
std::vector<std::int64_t> protocolize_str(std::string_view text);

// For comparing project-data values with array members: bytes become one integer per byte, an
// array its members, anything else a sequence of that one value.
std::vector<util::doc::Value> to_numeric_sequence(const util::doc::Value& value);

// 2 to the power of a bit position (0..62): the integer weight of one bit-field variant; a
// ValueError for any other position.
std::int64_t bitfield_value(std::int64_t position);

}  // namespace revoziz::fw::data
