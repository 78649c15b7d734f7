// The input of the fuzz targets that take a MessagePack document: inputs the reader refuses
// (with InvalidFormatError, as it must) exercise nothing further.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "revoziz/exceptions.hpp"
#include "revoziz/util/doc/read.hpp"

namespace revoziz::fuzz {

inline std::optional<util::doc::Value> msgpack_input(const std::uint8_t* data, std::size_t size) {
  try {
    return util::doc::from_msgpack({data, size});
  } catch (const InvalidFormatError&) {
    return std::nullopt;
  }
}

}  // namespace revoziz::fuzz
