/*
 * Rejects every document value as an internal key by throwing builtin::TypeError.
 */
#include "revoziz/util/internal_key.hpp"

#include "revoziz/exceptions.hpp"

namespace revoziz::util {

std::shared_ptr<const InternalKey> InternalKey::from_doc(const doc::Value&) {
  throw builtin::TypeError("Not an internally generated key.");
}

}  // namespace revoziz::util
