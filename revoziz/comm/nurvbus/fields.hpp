// Packing command fields into argument bytes and decoding reply payloads, field by field along
// the catalogue's signatures. Every length is checked: a payload that does not hold its fields
// is a bad reply, never an over-read.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "revoziz/gen/nurvbus3c/body.hpp"
#include "revoziz/util/bytes.hpp"

namespace revoziz::comm::nurvbus {

using gen::nurvbus3c::CommonTypeID;
using gen::nurvbus3c::IdiomaticDatum;
using gen::nurvbus3c::Signatures;

// Element width in bytes of a wire type.
std::size_t type_size(CommonTypeID type_id);

// The argument bytes of a record's field values, in signature order.
Bytes pack_fields(Signatures signatures, const std::vector<IdiomaticDatum>& values);

// Decodes one field from the front of `raw`; returns the value and the bytes after it.
// GotBadReply when `raw` is too short or a rest-of-payload field is not whole elements.
std::pair<IdiomaticDatum, ByteView> unpack_chunk(CommonTypeID type_id, int array_len,
                                                 ByteView raw);

// Every field of a payload in signature order; bytes after the last field are ignored.
std::vector<IdiomaticDatum> unpack_fields(Signatures signatures, ByteView payload);

// The (offset, length) ranges of the argument bytes that fields named "password" occupy.
std::vector<std::pair<std::size_t, std::size_t>> password_ranges(Signatures signatures,
                                                                 std::size_t args_size);

// A value in its quoted printed form, for messages.
std::string printed(const IdiomaticDatum& value);

}  // namespace revoziz::comm::nurvbus
