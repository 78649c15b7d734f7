// Replies of a simulated bus device changed by the fuzz input. The simulator answers as the
// device model does; for each request in turn an input byte keeps that reply (0-2), cuts its
// payload to the next byte's count of bytes (3), replaces the payload by that many input bytes
// (4), or answers NOK (5), FAIL (6) or nothing (7). Out of input, every reply is kept.
//
// The CC2538's ROM bootloader answers each sync or packet with ACK or NACK and, for some
// commands, a reply packet; an input byte keeps that answer (0-2), cuts it to the next byte's
// count of bytes (3), gives it a reply packet of that many input bytes under a good checksum
// (4), makes it a NACK alone (5), replaces it by that many input bytes (6), or sends nothing
// (7): as a bus reply's, but for 6. Both kinds of edit read the one input in the order the
// exchanges happen.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "fuzz/input_cursor.hpp"
#include "tools/devsim/device.hpp"
#include "tools/devsim/ti_rom.hpp"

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

// The change the input makes to one answer of the ROM bootloader.
inline void edit_rom_answer(InputCursor& input, Bytes& answer) {
  const auto kind = input.byte();
  if (!kind) return;
  switch (*kind % 8) {
    case 3: answer.resize(std::min<std::size_t>(answer.size(), input.byte().value_or(0))); break;
    case 4: {
      // The ROM's packet length byte counts itself and the checksum: at most 253 data bytes.
      const Bytes data = input.take(std::min<std::size_t>(input.byte().value_or(0), 253));
      std::uint8_t sum = 0;
      for (const auto b : data) sum = static_cast<std::uint8_t>(sum + b);
      answer.resize(std::min<std::size_t>(answer.size(), 2));
      answer.push_back(static_cast<std::uint8_t>(data.size() + 2));
      answer.push_back(sum);
      answer.insert(answer.end(), data.begin(), data.end());
      break;
    }
    case 5: answer = {0x00, 0x33}; break;
    case 6: answer = input.take(input.byte().value_or(0)); break;
    case 7: answer.clear(); break;
    default: break;
  }
}

// Every answer of `rom` from now on edited by `input`, which must outlive it.
inline void edit_every_rom_answer(devsim::TiRom& rom, InputCursor& input) {
  rom.on_answer([&input](Bytes& answer) { edit_rom_answer(input, answer); });
}

}  // namespace revoziz::fuzz
