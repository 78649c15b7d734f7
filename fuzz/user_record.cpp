// Fuzz target: the saved record of a signed-in user (MessagePack, as the secret store hands it
// back) read and checked at a fixed time. Whatever it holds, the outcome is a user or an error
// kind of the library's errors; a damaged record must never crash the sign-in.
#include <cstddef>
#include <cstdint>

#include "revoziz/exceptions.hpp"
#include "revoziz/user_platform/userinfo.hpp"
#include "revoziz/util/datetime.hpp"
#include "revoziz/util/doc/read.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace up = revoziz::user_platform;
  static const auto now = revoziz::util::make_local_datetime(2026, 6, 1, 12);
  try {
    const auto record = up::UserRecord::from_doc(revoziz::util::doc::from_msgpack(revoziz::ByteView(data, size)));
    (void)up::serialize_load(record, now);
  } catch (const revoziz::Error&) {
  }
  return 0;
}
