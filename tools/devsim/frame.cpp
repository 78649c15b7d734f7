/*
 * Turns replies into bus frames and splits the computer's bytes back into frames. encode_frame
 * picks the short form with a one-byte length and CRC-16, or the long form with marker 0xFE, a
 * two-byte length and CRC-32. FrameReader is a byte-at-a-time state machine whose buffer_ holds
 * the raw frame; each event or bad length resets it to wait for a preamble. crc_matches is called
 * afterwards on the reader's frame, with the CRC type the caller knows.
 */
#include "tools/devsim/frame.hpp"

#include <stdexcept>

namespace devsim {

Bytes encode_frame(int addr, std::uint16_t code, ByteView payload, int crc_type) {
  Bytes base;
  base.push_back(static_cast<std::uint8_t>(addr));
  base.push_back(static_cast<std::uint8_t>(code & 0xFF));
  base.push_back(static_cast<std::uint8_t>(code >> 8));
  base.insert(base.end(), payload.begin(), payload.end());
  Bytes covered;
  Bytes crc;
  // The length counts the bytes after it: base plus the 2 CRC bytes, so address, code and 2
  // payload bytes give 7. The CRC covers length and base, not the preamble.
  if (base.size() <= SHORT_BASE_MAX) {
    covered.push_back(static_cast<std::uint8_t>(base.size() + 2));
    covered.insert(covered.end(), base.begin(), base.end());
    crc = frame_crc16(crc_type, covered);
  } else {
    // Long length is base plus 4 CRC bytes, low byte first: a 300-byte base gives 304, sent as 30
    // 01.
    const std::size_t length = base.size() + 4;
    if (length > 0xFFFF) throw std::invalid_argument("frame too long");
    covered.push_back(LONG_MARKER);
    covered.push_back(static_cast<std::uint8_t>(length & 0xFF));
    covered.push_back(static_cast<std::uint8_t>(length >> 8));
    covered.insert(covered.end(), base.begin(), base.end());
    crc = frame_crc32(crc_type, covered);
  }
  Bytes frame;
  frame.reserve(1 + covered.size() + crc.size());
  frame.push_back(PREAMBLE);
  frame.insert(frame.end(), covered.begin(), covered.end());
  frame.insert(frame.end(), crc.begin(), crc.end());
  return frame;
}

std::optional<ReadEvent> FrameReader::feed(std::uint8_t byte) {
  switch (state_) {
    case State::IDLE:
    case State::LENGTH:
      // Repeated preambles keep the reader waiting for the length byte instead of taking 0xFF as a
      // length.
      if (byte == PREAMBLE) {
        state_ = State::LENGTH;
        return std::nullopt;
      }
      if (state_ == State::IDLE) return std::nullopt;  // noise before any preamble
      buffer_.assign({PREAMBLE, byte});
      if (byte == LONG_MARKER) {
        long_ = true;
        need_ = 2;
        state_ = State::LONG_LENGTH;
        return std::nullopt;
      }
      long_ = false;
      if (byte == 1) {  // the level-1 query: 01 00 00 FE follow
        need_ = 4;
        state_ = State::LEVEL1;
        return std::nullopt;
      }
      // A short frame needs at least address, code and CRC (5 bytes), so lengths 0, 2, 3 and 4 are
      // refused.
      if (byte < 5) {
        reset();
        return ReadEvent{ReadEvent::Kind::BAD_LENGTH, {}};
      }
      // need_ counts the bytes still due after the length, CRC included, matching how encode_frame
      // writes it.
      need_ = byte;
      state_ = State::CONTENT;
      return std::nullopt;
    case State::LONG_LENGTH:
      buffer_.push_back(byte);
      if (--need_ > 0) return std::nullopt;
      need_ = static_cast<std::size_t>(buffer_[2]) | (static_cast<std::size_t>(buffer_[3]) << 8);
      // At least address, code and the 4 CRC bytes.
      if (need_ < 7) {
        reset();
        return ReadEvent{ReadEvent::Kind::BAD_LENGTH, {}};
      }
      state_ = State::CONTENT;
      return std::nullopt;
    case State::LEVEL1: {
      buffer_.push_back(byte);
      if (--need_ > 0) return std::nullopt;
      ReadEvent event{ReadEvent::Kind::LEVEL1_QUERY, {}};
      event.frame.level1 = true;
      event.frame.raw = buffer_;
      reset();
      return event;
    }
    case State::CONTENT: {
      buffer_.push_back(byte);
      if (--need_ > 0) return std::nullopt;
      ReadEvent event;
      // buffer_ starts FF len for the short form and FF FE lo hi for the long, so the address sits
      // at index 2 or 4; the payload lies between the code and the CRC.
      const std::size_t head = long_ ? 4 : 2;  // preamble and length byte(s)
      event.frame.long_form = long_;
      event.frame.addr = buffer_[head];
      event.frame.code = static_cast<std::uint16_t>(buffer_[head + 1] | (buffer_[head + 2] << 8));
      const std::size_t crc_width = long_ ? 4 : 2;
      event.frame.payload.assign(buffer_.begin() + static_cast<std::ptrdiff_t>(head + 3),
                                 buffer_.end() - static_cast<std::ptrdiff_t>(crc_width));
      event.frame.raw = buffer_;
      reset();
      return event;
    }
  }
  return std::nullopt;
}

bool crc_matches(const Frame& frame, int crc_type) {
  const std::size_t crc_width = frame.long_form ? 4 : 2;
  // Guards the spans below against a raw frame shorter than preamble plus CRC.
  if (frame.raw.size() < 1 + crc_width) return false;
  const ByteView covered(frame.raw.data() + 1, frame.raw.size() - 1 - crc_width);
  Bytes expected;
  try {
    expected = frame.long_form ? frame_crc32(crc_type, covered) : frame_crc16(crc_type, covered);
  } catch (const std::invalid_argument&) {
    return false;
  }
  return std::equal(expected.begin(), expected.end(), frame.raw.end() - static_cast<std::ptrdiff_t>(crc_width));
}

}  // namespace devsim
