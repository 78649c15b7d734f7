// Readers of MessagePack, JSON and YAML into the document tree, and the MessagePack writer.
//
// Every input is taken as untrusted: nesting, node count and text sizes are capped, malformed,
// truncated and over-deep input fails with InvalidFormatError (its message says where and why),
// never with a crash or an unbounded allocation.
#pragma once

#include <cstddef>
#include <string_view>

#include "revoziz/util/bytes.hpp"
#include "revoziz/util/doc/value.hpp"

namespace revoziz::util::doc {

struct Limits {
  // Deepest nesting of arrays and maps; the root container is at depth 1.
  std::size_t max_depth = 100;
  // Nodes of the whole tree (keys, values, items), YAML aliases counted once per use.
  std::size_t max_nodes = std::size_t{1} << 20;
  // Bytes of one text or byte string.
  std::size_t max_string = std::size_t{64} << 20;
  // Map keys must be texts (package manifests); other formats allow any key.
  bool text_keys_only = false;
  // YAML: a plain scalar that the core schema would make a number or a truth value stays the
  // text it was written as (08, 1.10, 1e5), for records whose fields are texts that producers
  // write unquoted. Records read integers from such texts.
  bool plain_scalars_as_written = false;
};

// One MessagePack document; bytes after it are an error. Extension types are refused.
Value from_msgpack(ByteView data, const Limits& limits = {});
// One JSON text (keys are always texts). Integers beyond the uint64 range are refused.
Value from_json(std::string_view text, const Limits& limits = {});
// One YAML document (an empty stream is null). Plain scalars are resolved by the YAML 1.2 core
// schema; the standard tags (!!null, !!bool, !!int, !!float, !!str, !!binary, !!seq, !!map) are
// honoured and every other tag is refused.
Value from_yaml(std::string_view text, const Limits& limits = {});

// MessagePack of a value: integers and lengths in their smallest form, reals as float64, texts
// as str, bytes as bin.
Bytes to_msgpack(const Value& v);

}  // namespace revoziz::util::doc
