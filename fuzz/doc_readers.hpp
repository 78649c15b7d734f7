// Shared checks of the document-reader fuzz targets: what a reader accepts must survive the
// MessagePack writer and the record reader; a refusal must be InvalidFormatError.
#pragma once

#include <cstdlib>
#include <string>

#include "revoziz/exceptions.hpp"
#include "revoziz/util/doc/read.hpp"
#include "revoziz/util/record.hpp"

namespace revoziz::fuzz {

struct Probe {
  std::string name;
  std::int64_t count = 0;
  std::vector<util::doc::Value> items;
  static util::record::Schema<Probe> schema() {
    return util::record::Schema<Probe>("Probe", util::record::Strict{})
        .field("name", &Probe::name)
        .field("count", &Probe::count)
        .field("items", &Probe::items);
  }
};

inline void exercise(const util::doc::Value& v) {
  const Bytes packed = util::doc::to_msgpack(v);
  // Equality would fail on NaN; the bytes of a second round trip must match instead.
  if (util::doc::to_msgpack(util::doc::from_msgpack(packed)) != packed) std::abort();
  try {
    (void)util::record::read<Probe>(v);
  } catch (const util::record::ValidationError&) {
  }
}

template <class Read>
void run(Read&& read) {
  util::doc::Value v;
  try {
    v = read();
  } catch (const InvalidFormatError&) {
    return;
  }
  exercise(v);
}

}  // namespace revoziz::fuzz
