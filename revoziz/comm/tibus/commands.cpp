/*
 * Builds and parses tibus packets. A payload is the command's code followed by its arguments,
 * either raw bytes for binary commands or integers laid out by the command's field letters ('L'
 * four bytes, 'B' one, most significant byte first). `encode_packet` frames a payload with a
 * length byte and a checksum byte, and `unpack_fields` reads reply fields back by the same
 * letters. Commands are found by their code, and status bytes get names.
 */
#include "revoziz/comm/tibus/commands.hpp"

#include <fmt/format.h>

#include "revoziz/exceptions.hpp"
#include "revoziz/util/crc.hpp"

namespace revoziz::comm::tibus {

namespace {

// Any letter other than 'L' or 'B' raises ValueError, both when building and when unpacking.
std::size_t letter_width(char letter) {
  switch (letter) {
    case 'L':
      return 4;
    case 'B':
      return 1;
    default:
      throw builtin::ValueError(fmt::format("Unknown field letter \u201c{}\u201d.", letter));
  }
}

}  // namespace

// Linear search over `commands::ALL`; the first command with the code is returned.
std::optional<TibusCommandType> find_command(std::uint8_t code) {
  for (const auto& cmd : commands::ALL) {
    if (cmd.code == code) return cmd;
  }
  return std::nullopt;
}

std::string_view status_name(std::uint8_t status) {
  switch (static_cast<Status>(status)) {
    case Status::SUCCESS:
      return "SUCCESS";
    case Status::UNKNOWN_CMD:
      return "UNKNOWN_CMD";
    case Status::INVALID_CMD:
      return "INVALID_CMD";
    case Status::INVALID_ADR:
      return "INVALID_ADR";
    case Status::FLASH_FAIL:
      return "FLASH_FAIL";
  }
  // Built once: for each of the 256 status values, four characters such as "0x1F" plus a
  // terminator, so the returned view stays valid after the call.
  static constexpr std::array<std::array<char, 5>, 256> NAMES = [] {
    std::array<std::array<char, 5>, 256> names{};
    constexpr char HEX[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < names.size(); ++i) {
      names[i] = {'0', 'x', HEX[i >> 4], HEX[i & 0x0F], '\0'};
    }
    return names;
  }();
  return {NAMES[status].data(), 4};
}

std::size_t fields_width(std::string_view letters) {
  std::size_t width = 0;
  for (char letter : letters) width += letter_width(letter);
  return width;
}

Bytes build_payload(const TibusCommandType& cmd, const CmdArgs& args) {
  Bytes payload{cmd.code};
  // Binary commands take no argument or raw bytes of at most MAX_DATA; no argument gives a payload
  // of the code byte alone.
  if (cmd.args == FORMAT_BIN) {
    if (std::holds_alternative<std::monostate>(args)) return payload;
    const Bytes* data = std::get_if<Bytes>(&args);
    if (!data) throw builtin::TypeError("Arg must be bytes or bytearray.");
    if (data->size() > MAX_DATA) {
      throw builtin::ValueError(fmt::format("Arg cannot be longer than {} bytes.", MAX_DATA));
    }
    payload.reserve(1 + data->size());
    payload.insert(payload.end(), data->begin(), data->end());
    return payload;
  }
  if (std::holds_alternative<Bytes>(args)) {
    throw builtin::TypeError("Args must be integers.");
  }
  static const std::vector<std::int64_t> NONE;
  const auto* values = std::get_if<std::vector<std::int64_t>>(&args);
  // A missing argument list counts as empty, which only fits a command without fields.
  if (!values) values = &NONE;
  if (values->size() != cmd.args.size()) {
    throw builtin::ValueError("Not the right amount of args for command.");
  }
  payload.reserve(1 + fields_width(cmd.args));
  for (std::size_t i = 0; i < values->size(); ++i) {
    const std::size_t width = letter_width(cmd.args[i]);
    const std::int64_t value = (*values)[i];
    // Each value must fit its field: below 256 for 'B', below 2^32 for 'L', and not negative.
    const std::int64_t limit = std::int64_t{1} << (8 * width);
    if (value < 0 || value >= limit) {
      throw builtin::ValueError(
          fmt::format("Arg {} does not fit field \u201c{}\u201d.", value, cmd.args[i]));
    }
    // Most significant byte first: 0x01020304 in an 'L' field gives 01 02 03 04.
    for (std::size_t k = width; k-- > 0;) {
      payload.push_back(static_cast<std::uint8_t>((value >> (8 * k)) & 0xFF));
    }
  }
  return payload;
}

Bytes encode_packet(ByteView payload) {
  if (payload.size() > MAX_PAYLOAD) {
    throw builtin::ValueError(fmt::format("Packet payload of {} bytes exceeds {} bytes.",
                                          payload.size(), MAX_PAYLOAD));
  }
  Bytes packet;
  packet.reserve(payload.size() + 2);
  // The length byte counts itself, the checksum byte and the payload, so a 3-byte payload gives 5;
  // MAX_PAYLOAD is checked first.
  packet.push_back(static_cast<std::uint8_t>(payload.size() + 2));
  packet.push_back(util::calc_ti_crc16(payload));
  packet.insert(packet.end(), payload.begin(), payload.end());
  return packet;
}

std::vector<std::uint32_t> unpack_fields(std::string_view letters, ByteView data) {
  const std::size_t width = fields_width(letters);
  // The reply must match the format's width exactly; "LB", for example, needs 5 bytes.
  if (data.size() != width) {
    throw GotBadReply(fmt::format("Reply of {} bytes does not match format \u201c{}\u201d ({} bytes).",
                                  data.size(), letters, width));
  }
  std::vector<std::uint32_t> values;
  values.reserve(letters.size());
  std::size_t at = 0;
  for (char letter : letters) {
    std::uint32_t value = 0;
    // Reassembles each field most significant byte first, as `build_payload` lays it out.
    for (std::size_t k = letter_width(letter); k > 0; --k) value = (value << 8) | data[at++];
    values.push_back(value);
  }
  return values;
}

}  // namespace revoziz::comm::tibus
