/*
 * Frames commands onto a serial line and reads the replies back. send_cmd packs a command's fields
 * and wraps them with pack_pdu, adding preamble, length, address, code and a CRC-16 or CRC-32
 * chosen by frame size and the target MCU's CRC type. It then writes the frame, checks the echo
 * when the line echoes, and reads replies until one is not a time-extending pre-result.
 * read_reply_frame, read_level1_answer and read_command_frame each parse one unit from a
 * ByteSource under a deadline and verify its CRC. The target address, echoing flag, timeouts and
 * per-MCU facts are read from, and for echoing written to, the shared session state in state_.
 */
#include "revoziz/comm/nurvbus/messenger.hpp"

#include <stdexcept>

#include <fmt/format.h>

#include "revoziz/comm/nurvbus/fields.hpp"
#include "revoziz/comm/nurvbus/pyfmt.hpp"
#include "revoziz/exceptions.hpp"
#include "revoziz/util/logging/logger.hpp"
#include "revoziz/util/logging/module_loggers.hpp"
#include "revoziz/util/clock.hpp"
#include "revoziz/util/crc.hpp"
#include "revoziz/util/le_reader.hpp"

namespace revoziz::comm::nurvbus {

namespace nb = gen::nurvbus3c;
using util::logging::DEBUG;
using util::logging::INFO;
using util::logging::WARNING;

namespace {

util::logging::Logger& log() {
  static auto& logger = util::logging::module_logger("revoziz.comm.nurvbus.messenger");
  return logger;
}

// Upper-case hex pairs separated by spaces, as in "0A FF", for checksum and trace messages.
std::string hex(ByteView bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ' ';
    out += fmt::format("{:02X}", bytes[i]);
  }
  return out;
}

Bytes concat(ByteView a, ByteView b) {
  Bytes out(a.begin(), a.end());
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

// The long form uses a 4-byte CRC-32 and the short form a 2-byte CRC-16, both with the target's
// CRC type.
Bytes crc_of(int crc_type, ByteView covered, bool long_form) {
  if (long_form) {
    log().debug("Calculating long CRC.");
    return util::crc32(crc_type, covered);
  }
  log().debug("Calculating short CRC.");
  return util::crc16(crc_type, covered);
}

// The length byte after any preambles, with one deadline for the whole search.
std::uint8_t read_length_byte(ByteSource& source, double timeout, const std::string& where) {
  auto clock = util::clock();
  const double deadline = clock->now() + timeout;
  for (;;) {
    const Bytes b = source.read_until(1, false, deadline);
    // The first byte that is not a preamble is the length byte.
    if (!b.empty() && b[0] != PREAMBLE) return b[0];
    // A line that streams preambles faster than they are read still ends at the deadline.
    if (b.empty() || clock->now() >= deadline) {
      throw GotNoReply(fmt::format("{:.2f} s elapsed without reply {}.", timeout, where));
    }
  }
}

// `value` counts the bytes after the length header: address, code, payload and CRC. The header is
// kept because the CRC covers it.
struct Length {
  std::size_t value = 0;
  Bytes header;  // the length byte(s) as received
  bool long_form = false;
};

// Decodes the length byte(s) of a reply; lengths that no reply may carry raise.
Length read_length(ByteSource& source, std::uint8_t first, double timeout) {
  Length length;
  length.header = {first};
  // A zero length has its own exception type; 252 and 253 are refused as bad replies.
  if (first == 0) throw GotZeroLengthReply("Got length byte (unpacked) 0.");
  if (first == 252 || first == 253) {
    throw GotBadReply(fmt::format("Got length byte (unpacked) {}.", first));
  }
  // After the long-length marker, two little-endian bytes give the length, and the frame's CRC
  // becomes 4 bytes.
  if (first == LONG_LENGTH_MARKER) {
    const Bytes two = source.read_until(2, true, util::clock()->now() + timeout);
    length.header.insert(length.header.end(), two.begin(), two.end());
    length.value = static_cast<std::size_t>(util::load_le(two));
    length.long_form = true;
  } else if (first == LEVEL1_BUS4_LENGTH) {
    length.value = 4;
  } else {
    length.value = first;
  }
  return length;
}

}  // namespace

// Only these three addresses count as reply addresses; read_reply refuses any other as a routing
// error.
bool is_response_address(int addr) { return addr == 0 || addr == 253 || addr == 254; }

// Reads one reply and checks its CRC over the length header plus body. Example: a short-form
// length byte of 8 gives 8 content bytes: address, 2-byte code, 3 payload bytes and a 2-byte CRC.
ReplyFrame read_reply_frame(ByteSource& source, double timeout, int crc_type,
                            const std::string& where) {
  const std::uint8_t first = read_length_byte(source, timeout, where);
  const Length length = read_length(source, first, timeout);
  const std::size_t crc_width = length.long_form ? 4 : 2;
  // Address and code must fit beside the CRC; a shorter frame is consumed and refused.
  if (length.value < 3 + crc_width) {
    // The short frame is read off the line first, so its bytes are not taken as the start of the
    // next frame.
    source.read_until(length.value, true, util::clock()->now() + timeout);
    throw GotBadReply(fmt::format("Got length byte (unpacked) {}.", length.value));
  }
  const Bytes content = source.read_until(length.value, true, util::clock()->now() + timeout);
  const ByteView body(content.data(), content.size() - crc_width);
  const ByteView received(content.data() + body.size(), crc_width);
  const Bytes computed = crc_of(crc_type, concat(length.header, body), length.long_form);
  if (!std::equal(computed.begin(), computed.end(), received.begin())) {
    log().warning("Received checksum {} does not match calculated checksum {}.", hex(received),
                  hex(computed));
    throw CorruptFrameError("Corrupt reply.");
  }
  ReplyFrame frame;
  frame.addr = body[0];
  frame.code = static_cast<std::uint16_t>(util::load_le(body.subspan(1, 2)));
  frame.payload.assign(body.begin() + 3, body.end());
  frame.length = length.value;
  if (log().is_enabled_for(util::logging::LEVEL_BYTE)) {
    log().byte("R: dst_addr={} cmd={:04X} len={:<2} reply={}", frame.addr, frame.code,
               frame.length, hex(frame.payload));
  }
  return frame;
}

// Reads the answer to the level-1 query, skipping echoes up to a limit. A length-1 frame must be
// the echo pattern. A length-4 frame is a Hestbus4 answer. Any other frame must carry a 9-byte
// CPUQuery payload with a valid CRC-16.
Level1Answer read_level1_answer(ByteSource& source, double timeout, int crc_type,
                                const std::string& where, const std::function<void()>& on_echo) {
  Level1Answer answer;
  for (std::size_t echoes = 0;;) {
    const std::uint8_t first = read_length_byte(source, timeout, where);
    const Length length = read_length(source, first, timeout);
    // Each frame gets its own deadline, so every echo restarts the wait.
    const double deadline = util::clock()->now() + timeout;
    if (length.value == 1) {
      const Bytes rest = source.read_until(4, true, deadline);
      if (rest == Bytes{0x01, 0x00, 0x00, 0xFE}) {
        log().debug("Device echoes.");
        answer.echoed = true;
        // The line echoes whatever follows, even when no answer does.
        if (on_echo) on_echo();
        // A line that only ever echoes must not hold the caller.
        if (++echoes > timing::MAX_LEVEL1_ECHOES) {
          throw GotBadReply(fmt::format("Device echoed the level-1 query {} times without answering.",
                                        echoes));
        }
        continue;
      }
      log().warning("Device answered level-1 query with length 1 and bytes {}.", hex(rest));
      throw GotBadReply("Device answered level-1 query with length-1 non-echo.");
    }
    if (length.value == 4) {
      const Bytes b = source.read_until(4, true, deadline);
      // Each of the first two bytes ORed with the byte two places on must give 0xFF; for example,
      // 0x05 pairs with 0xFA. The main MCU's address is the first byte.
      if ((b[0] | b[2]) != 0xFF || (b[1] | b[3]) != 0xFF) {
        throw GotBadReply("Got corrupt reply from device in answer to level-1 query.");
      }
      answer.kind = Level1Answer::Kind::BUS4;
      answer.main_mcu = b[0];
      return answer;
    }
    // The length counts the 2-byte CRC; only a CPUQuery reply payload of 9 bytes is an answer.
    const Bytes content = source.read_until(length.value, true, deadline);
    const std::size_t n = length.value >= 2 ? length.value - 2 : 0;
    if (n != 9) {
      throw GotBadReply(fmt::format("Device answered level-1 query with {} byte(s).", n));
    }
    const ByteView body(content.data(), n);
    const ByteView received(content.data() + n, 2);
    const Bytes computed = util::crc16(crc_type, concat(length.header, body));
    if (!std::equal(computed.begin(), computed.end(), received.begin())) {
      log().warning("Received checksum {} does not match calculated checksum {}.", hex(received),
                    hex(computed));
      throw CorruptFrameError("Got corrupt Nurvbus3 reply from device in answer to level-1 query.");
    }
    log().debug("Read level-1 Nurvbus query reply.");
    answer.kind = Level1Answer::Kind::BUS3;
    answer.payload.assign(body.begin(), body.end());
    return answer;
  }
}

// Reads a command sent by the device. The wire layout is the same as a reply: length (or marker
// plus 2 little-endian bytes), address, 2-byte code, payload and CRC. The CRC is checked over all
// of it. A length too small for address, code and CRC, zero included, is a bad reply.
CommandFrame read_command_frame(ByteSource& source, double timeout, int crc_type) {
  auto read_exact = [&](std::size_t n) {
    return source.read_until(n, true, util::clock()->now() + timeout);
  };
  // One deadline for the whole search: a line that streams preambles ends there too.
  auto clock = util::clock();
  const double deadline = clock->now() + timeout;
  std::uint8_t first = source.read_until(1, true, deadline)[0];
  while (first == PREAMBLE) {
    if (clock->now() >= deadline) {
      throw GotNoReply(fmt::format("{:.2f} s elapsed without command from device.", timeout));
    }
    first = source.read_until(1, true, deadline)[0];
  }
  Bytes covered{first};
  std::size_t length = first;
  std::size_t crc_width = 2;
  if (first == LONG_LENGTH_MARKER) {
    const Bytes two = read_exact(2);
    covered.insert(covered.end(), two.begin(), two.end());
    length = static_cast<std::size_t>(util::load_le(two));
    crc_width = 4;
  }
  if (length < 3 + crc_width) {
    throw GotBadReply(fmt::format("Got length byte (unpacked) {}.", length));
  }
  const Bytes addr = read_exact(1);
  const Bytes code = read_exact(2);
  const Bytes payload = read_exact(length - 3 - crc_width);
  const Bytes received = read_exact(crc_width);
  covered.insert(covered.end(), addr.begin(), addr.end());
  covered.insert(covered.end(), code.begin(), code.end());
  covered.insert(covered.end(), payload.begin(), payload.end());
  const Bytes computed =
      crc_width == 4 ? util::crc32(crc_type, covered) : util::crc16(crc_type, covered);
  if (computed != received) {
    log().warning("Received checksum {} does not match calculated checksum {}.", hex(received),
                  hex(computed));
    throw CorruptFrameError("Got corrupt command from device.");
  }
  return {addr[0], static_cast<std::uint16_t>(util::load_le(code)), payload};
}

void Messenger::connect() {
  log().debug("Connecting on port {}.", driver_->port());
  driver_->open();
  log().info("Connected on port {}.", driver_->port());
}

void Messenger::disconnect() {
  driver_->close();
  log().info("Disconnected on port {}.", driver_->port());
}

// Closes the port and waits until it reports closed. It then resets the baud rate and retries
// opening after a pause each time. Open failures are swallowed and retried until RECONNECT_LIMIT
// has passed since the start. After that, a PortError is rethrown and a BlockingIOError becomes a
// PortError carrying it.
void Messenger::reconnect() {
  auto clock = util::clock();
  log().debug("Reconnecting on port {}.", driver_->port());
  const double start = clock->now();
  driver_->close();
  while (driver_->is_open()) clock->sleep(timing::RECONNECT_POLL);
  // The firmware comes back at the default rate, whatever was negotiated before.
  driver_->set_baudrate(DEFAULT_BAUDRATE);
  // The pause comes before the first open as well: the device has only just begun to restart,
  // and a port opened at once meets a firmware (or a re-enumerating USB device) not yet back.
  while (!driver_->is_open()) {
    clock->sleep(timing::RECONNECT_OPEN_PAUSE);
    try {
      driver_->open();
    } catch (const PortError&) {
      if (clock->now() - start >= timing::RECONNECT_LIMIT) throw;
    } catch (const builtin::BlockingIOError&) {
      // Another program took the port while the device restarted: a lost port to this session.
      if (clock->now() - start >= timing::RECONNECT_LIMIT) {
        throw PortError(fmt::format("Port {} is held by another program.", driver_->port()),
                        std::current_exception());
      }
    }
  }
  log().info("Reconnected on port {}.", driver_->port());
}

void Messenger::on_retry_send_command() {
  // Pause first: some adapters emit stray bytes for a while after a failed exchange. No break:
  // it could make firmware reset itself.
  util::clock()->sleep(timing::COMMAND_RETRY_PAUSE);
  // Drops whatever arrived during the pause, so the retried exchange reads only its own reply.
  driver_->reset_input_buffer();
}

// Without a target, or without facts about it, the default CRC type is assumed; otherwise the
// MCU's recorded type is used.
int Messenger::target_crc_type() const {
  const int target = state_.volatile_state().dst_addr;
  if (target == PLACEHOLDER_MCU) {
    log().debug("No target MCU: Assuming GD32 CRC type.");
    return DEFAULT_CRC_TYPE;
  }
  const auto* mcu = state_.persistent().mcu.find(target);
  if (!mcu) {
    log().debug("No info about MCU {}: Assuming GD32 CRC type.", target);
    return DEFAULT_CRC_TYPE;
  }
  return mcu->crc_type;
}

// The base is address, little-endian code and body. A base of up to SHORT_BASE_MAX bytes uses a
// one-byte length of base + 2 and a CRC-16. A longer base uses the marker, a 2-byte length of base
// + 4 and a CRC-32. Example: a 2-byte body gives base 5, length 7, and a 9-byte frame: preamble,
// 07, address, code, 2 arguments and 2 CRC bytes.
Messenger::Pdu Messenger::pack_pdu(int dst_addr, std::uint16_t cmd_code, ByteView body) const {
  Bytes base;
  base.reserve(3 + body.size());
  base.push_back(static_cast<std::uint8_t>(dst_addr));
  util::append_le(base, cmd_code, 2);
  base.insert(base.end(), body.begin(), body.end());
  const int crc_type = target_crc_type();
  Pdu pdu;
  Bytes covered;
  if (base.size() <= SHORT_BASE_MAX) {
    pdu.length = base.size() + 2;
    covered.push_back(static_cast<std::uint8_t>(pdu.length));
    covered.insert(covered.end(), base.begin(), base.end());
    const Bytes crc = util::crc16(crc_type, covered);
    covered.insert(covered.end(), crc.begin(), crc.end());
  } else {
    pdu.length = base.size() + 4;
    if (pdu.length > 0xFFFF) {
      throw builtin::ValueError(fmt::format("Frame length {} does not fit 16 bits.", pdu.length));
    }
    covered = {LONG_LENGTH_MARKER};
    util::append_le(covered, pdu.length, 2);
    covered.insert(covered.end(), base.begin(), base.end());
    const Bytes crc = util::crc32(crc_type, covered);
    covered.insert(covered.end(), crc.begin(), crc.end());
  }
  pdu.frame.reserve(1 + covered.size());
  pdu.frame.push_back(PREAMBLE);
  pdu.frame.insert(pdu.frame.end(), covered.begin(), covered.end());
  return pdu;
}

// With no target set, messages name the port even when dst_addr is given.
std::string Messenger::where(int dst_addr) const {
  if (state_.volatile_state().dst_addr == PLACEHOLDER_MCU) {
    return fmt::format("on port {}", driver_->port());
  }
  return fmt::format("from MCU {}", dst_addr);
}

std::string Messenger::where() const { return where(state_.volatile_state().dst_addr); }

// An exact echo returns at once. An echo lagging one byte is checked again after one more byte is
// read, and raises GotBadReply if it still differs. Any other mismatch is only logged at INFO and
// the exchange goes on.
void Messenger::check_echo(ByteView frame, const Bytes& echo, MaskRanges masked) {
  if (std::equal(frame.begin(), frame.end(), echo.begin(), echo.end())) return;
  // The echo lags one byte: what came, less its first byte, is the frame less its last.
  if (echo.size() == frame.size() && !frame.empty() &&
      std::equal(echo.begin() + 1, echo.end(), frame.begin(), frame.end() - 1)) {
    log().debug("Reading one extra byte to check echo.");
    Bytes shifted(echo.begin() + 1, echo.end());
    const Bytes extra = driver_->read(1, false, std::nullopt);
    shifted.insert(shifted.end(), extra.begin(), extra.end());
    if (std::equal(frame.begin(), frame.end(), shifted.begin(), shifted.end())) {
      log().debug("Echo matches if one byte is removed.");
      return;
    }
    // The echo lags one byte: its masked bytes sit one further on.
    std::vector<std::pair<std::size_t, std::size_t>> lagged;
    for (const auto& [offset, length] : masked) lagged.emplace_back(offset, length + 1);
    log().warning("Sent {} but the line echoed {}.", byte_trace('W', frame, masked).substr(3),
                  byte_trace('R', concat(echo, extra), lagged).substr(3));
    throw GotBadReply("Garbled echo.");
  }
  // Differing sizes, or a difference that is no one-byte lag, are not treated as an error.
  log().info("Echo off by more than one byte.");
}

// Sends a command to dst_addr, or the session's target by default, and returns its reply. The
// session's connected time-out applies unless one is given. Password fields and the checksum are
// passed to the driver as masked ranges for both the write and the echo read.
Messenger::ResponsePtr Messenger::send_cmd(const nb::BaseNurvbusCommand& cmd,
                                           std::optional<int> dst_addr,
                                           std::optional<double> timeout,
                                           const nb::ResponseToLogLevel& resp_loglvl) {
  const int dst = dst_addr.value_or(state_.volatile_state().dst_addr);
  if (dst == PLACEHOLDER_MCU) throw std::logic_error("Target MCU address unknown.");
  const double t = timeout.value_or(state_.persistent().timeout_connected);
  const auto& row = cmd.cmdtype();
  const std::string log_template = fmt::format("Sent command {} to address {}", row.name, dst);

  const Bytes args = pack_fields(cmd.get_signatures(), cmd.values());
  const Pdu pdu = pack_pdu(dst, row.code, args);
  // Arguments start after preamble, length byte, address and 2-byte code (5 bytes), or 7 bytes in
  // the long form with its marker and 2-byte length. So a password at argument offset 2 sits at
  // frame offset 7 in a short frame.
  const std::size_t header = 3 + args.size() > SHORT_BASE_MAX ? 7 : 5;  // preamble and length
  auto ranges = password_ranges(cmd.get_signatures(), args.size());
  for (auto& range : ranges) range.first += header;
  // The checksum of a frame that carries a guard narrows the guard down: it is masked too.
  if (!ranges.empty()) {
    const std::size_t crc_at = header + args.size();
    // The masked range runs from the first CRC byte to the end of the frame.
    ranges.emplace_back(crc_at, pdu.frame.size() - crc_at);
  }

  try {
    driver_->write(pdu.frame, ranges, state_.persistent().echoing);
    if (log().is_enabled_for(util::logging::LEVEL_BYTE)) {
      auto arg_ranges = password_ranges(cmd.get_signatures(), args.size());
      log().byte("W: dst_addr={} cmd={:04X} len={:<3} args={}", dst, row.code, pdu.length,
                 byte_trace('W', args, arg_ranges).substr(3));
    }
    if (state_.persistent().echoing) {
      const Bytes echo =
          driver_->read_until(pdu.frame.size(), true, util::clock()->now() + t, ranges);
      check_echo(pdu.frame, echo, ranges);
    }
  } catch (const std::exception&) {
    // The send is logged at INFO only when writing or the echo check fails; on success the reply's
    // verdict line records it.
    log().info("{}.", log_template);
    throw;
  }

  double next_timeout = t;
  bool reboot_follows = false;
  // Pre-results in the two stream modes are not counted and are returned to the caller like any
  // reply.
  for (std::size_t pre_results = 0;;) {
    ResponsePtr reply = read_reply(cmd, next_timeout, log_template, dst, resp_loglvl);
    const auto* pre = dynamic_cast<const nb::PreResultResponse*>(reply.get());
    if (pre) {
      const auto mode = pre->mode();
      if (mode != nb::PRE_RESULT_STREAM_START && mode != nb::PRE_RESULT_STREAM_STOP) {
        // Each pre-result may ask for 25.5 s more: a device that never replies is cut short.
        if (++pre_results > timing::MAX_PRE_RESULTS) {
          log().info("{}.", log_template);
          throw GotNoReply(fmt::format("{} pre-results without reply {}.", pre_results, where(dst)));
        }
        // The extra time replaces the time-out of the next read.
        const double requested = static_cast<double>(pre->extra_time100ms()) / 10.0;
        next_timeout = requested;
        if (extra_time_deadline_) {
          // The caller's extra-time deadline caps each wait. Example: a request of 25.5 s with 3 s
          // left waits 3 s, and a passed deadline waits 0 s.
          next_timeout = std::min(requested, std::max(0.0, *extra_time_deadline_ - util::clock()->now()));
        }
        if (mode == nb::PRE_RESULT_NORMAL) {
          log().debug("Device requested more time ({} s).", py_float(requested));
        } else if (mode == nb::PRE_RESULT_NO_REPLY_AND_REBOOT) {
          throw DeviceReboot(nullptr);
        } else if (mode == nb::PRE_RESULT_REPLY_THEN_REBOOT) {
          log().debug("Device will reboot after a matching response expected within {} s.",
                      py_float(requested));
          reboot_follows = true;
        } else {
          throw GotBadReply(
              fmt::format("Unsupported Hestbus4 \u201cpre-result mode\u201d: {}.", mode));
        }
        if (next_timeout < requested) {
          log().debug("Waiting {:.2f} s of it: the caller's time limit is near.", next_timeout);
        }
        continue;
      }
    }
    // A reply announced with a reboot is delivered inside DeviceReboot, not returned.
    if (reboot_follows) throw DeviceReboot(reply);
    return reply;
  }
}

// Reads one frame and classifies it. A frame not addressed as a reply, or with a code other than
// the sent one, is a bad reply. NOK and FAIL raise with log levels that resp_loglvl may override.
// A pre-result or a matching reply is decoded with its response class.
Messenger::ResponsePtr Messenger::read_reply(const nb::BaseNurvbusCommand& cmd, double timeout,
                                             const std::string& log_template, int dst_addr,
                                             const nb::ResponseToLogLevel& resp_loglvl) {
  ReplyFrame frame;
  try {
    frame = read_reply_frame(*driver_, timeout, target_crc_type(), where(dst_addr));
  } catch (const std::exception&) {
    log().info("{}.", log_template);
    throw;
  }
  if (!is_response_address(frame.addr)) {
    log().warning("{}. Got packet addressed to {}, not a response.", log_template, frame.addr);
    throw GotBadReply("Routing error on device.");
  }
  const std::string suffix = frame.addr != 0 ? fmt::format(" addressed to {}", frame.addr) : "";
  auto conclude = [&](int level, const std::string& verdict) {
    const std::string line = fmt::format("{}: {}{}.", log_template, verdict, suffix);
    log().at(level, "{}", line);
    return line;
  };
  auto level_for = [&](std::uint16_t code, int fallback) {
    auto it = resp_loglvl.find(code);
    return it == resp_loglvl.end() ? fallback : it->second;
  };
  const auto& row = cmd.cmdtype();
  // Pre-results carry their own code, so they are handled before the code is compared with the
  // sent command.
  if (frame.code == CODE_PRE_RESULT) {
    conclude(DEBUG, "Aside");
    const auto& cls = nb::CMDTYPE_TO_REPCLS.at(nb::COMMANDTYPE_PRE_RESULT);
    return cls.make(unpack_fields(cls.get_signatures(), frame.payload));
  }
  if (frame.code == CODE_NOK) throw GotNOK(conclude(level_for(CODE_NOK, INFO), "NOK"));
  if (frame.code == CODE_FAIL) throw GotFail(conclude(level_for(CODE_FAIL, WARNING), "FAIL"));
  if (frame.code != row.code) {
    const std::string text = fmt::format("Mismatched command-code header. Sent 0x{:04X}, got 0x{:04X}",
                                         row.code, frame.code);
    conclude(WARNING, text);
    throw GotBadReply(text);
  }
  conclude(DEBUG, row.pass_fail         ? "OK"
                  : !row.reps.empty()   ? "Response with payload"
                                        : "Response without payload");
  const auto& cls = nb::CMDTYPE_TO_REPCLS.at(row);
  return cls.make(unpack_fields(cls.get_signatures(), frame.payload));
}

// Writes the fixed level-1 query and reads its answer. An echo marks the line as echoing in the
// persistent state. A Hestbus4 answer is raised as Hestbus4QueryResponse with the main MCU, and a
// Nurvbus3 payload is decoded as a CPUQuery response.
std::shared_ptr<const nb::CPUQueryResponse> Messenger::send_special_query() {
  driver_->write(LEVEL1_QUERY);
  const Level1Answer answer =
      read_level1_answer(*driver_, state_.persistent().timeout_connected, target_crc_type(),
                         where(), [this] { state_.persistent().echoing = true; });
  if (answer.kind == Level1Answer::Kind::BUS4) throw Hestbus4QueryResponse(answer.main_mcu);
  const auto& cls = nb::CMDTYPE_TO_REPCLS.at(nb::COMMANDTYPE_CPU_QUERY);
  return std::dynamic_pointer_cast<const nb::CPUQueryResponse>(
      cls.make(unpack_fields(cls.get_signatures(), answer.payload)));
}

// A break is sent when required, or when any byte arrives during the listening window. The input
// buffer is cleared in every case, so the query's answer is read on a fresh buffer.
void Messenger::prepare_special_query(bool require_break) {
  if (require_break) {
    log().debug("Firmware may be abnormal. Sending 100 ms break.");
    driver_->send_break(timing::QUERY_BREAK);
  } else if (driver_->listen_for_bytes(1, timing::LISTEN_BEFORE_QUERY)) {
    log().debug("Something talked. Sending 100 ms break.");
    driver_->send_break(timing::QUERY_BREAK);
  }
  driver_->reset_input_buffer();
}

// The last crc_length bytes are split off as the CRC. When fewer bytes arrived, the CRC takes them
// all and the content is empty.
std::pair<Bytes, Bytes> Messenger::read_content(std::size_t length, std::size_t crc_length,
                                                double timeout) {
  Bytes content = driver_->read_until(length, true, util::clock()->now() + timeout);
  if (crc_length > content.size()) crc_length = content.size();
  Bytes crc(content.end() - static_cast<std::ptrdiff_t>(crc_length), content.end());
  content.resize(content.size() - crc_length);
  return {std::move(content), std::move(crc)};
}

// Only codes that name exactly one command type can be decoded; any other code is a bad reply.
Messenger::CommandPtr Messenger::read_cmd() {
  const CommandFrame frame =
      read_command_frame(*driver_, state_.persistent().timeout_connected, target_crc_type());
  const auto* cls = nb::UNIQUE_CODE_TO_CMDCLS.find(frame.code);
  if (!cls) {
    throw GotBadReply(
        fmt::format("Command code 0x{:04X} names no single command type.", frame.code));
  }
  return cls->make(unpack_fields(cls->get_signatures(), frame.payload));
}

}  // namespace revoziz::comm::nurvbus
