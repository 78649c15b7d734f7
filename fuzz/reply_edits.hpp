// Replies of a simulated bus device changed by the fuzz input. The simulator answers as the
// device model does; for each request in turn an input byte keeps that reply (0-2), cuts its
// payload to the next byte's count of bytes (3), replaces the payload by that many input bytes
// (4), or answers NOK (5), FAIL (6) or nothing (7). Out of input, every reply is kept.
#pragma once

#include <algorithm>
#include <cstddef>

#include "fuzz/input_cursor.hpp"
#include "tools/devsim/device.hpp"

namespace revoziz::fuzz {

// The change the input makes to one reply.
inline void edit_reply(InputCursor& input, devsim::Exchange& x) {
  const auto kind = input.byte();
  if (!kind || !x.reply) return;
  switch (*kind % 8) {
    case 3: x.reply->payload.resize(std::min<std::size_t>(x.reply->payload.size(), input.byte().value_or(0))); break;
    case 4: x.reply->payload = input.take(input.byte().value_or(0)); break;
    case 5: x.reply = devsim::Reply::nok(); break;
    case 6: x.reply = devsim::Reply::fail(); break;
    case 7: x.reply.reset(); break;
    default: break;
  }
}

// Every reply of `device` from now on edited by `input`, which must outlive it. Takes the
// device's request observer: every request brings the edit for the next one, so one stays
// pending at all times and each reads the input as it is applied.
inline void edit_every_reply(devsim::Device& device, InputCursor& input) {
  const devsim::Fault fault{[&input](devsim::Exchange& x) { edit_reply(input, x); }, {}};
  device.inject(fault);
  device.on_request([&device, fault](const devsim::Frame&) { device.inject(fault); });
}

}  // namespace revoziz::fuzz
