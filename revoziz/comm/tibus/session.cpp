/*
 * Carries out the CC2538 ROM bootloader protocol over a serial driver that is either borrowed or
 * made and owned here. The constructor opens or builds the driver and synchronises the baud rate
 * before any command can run. send_cmd builds the payload and frames it with send_packet, which
 * waits for ACK. Depending on the command's reply format, send_cmd then returns nothing, fetches a
 * status through GET_STATUS, or reads a reply packet with receive_packet, which answers it with
 * ACK or NACK. The named command methods wrap send_cmd and take the expected kind out of the
 * CmdResult variant.
 */
#include "revoziz/comm/tibus/session.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "revoziz/util/logging/logger.hpp"
#include "revoziz/util/logging/module_loggers.hpp"
#include "revoziz/util/clock.hpp"
#include "revoziz/util/crc.hpp"

namespace revoziz::comm::tibus {

namespace {

// One module logger, looked up on first use and kept for later calls.
util::logging::Logger& log() {
  static auto& logger = util::logging::module_logger("revoziz.comm.tibus");
  return logger;
}

// Takes the alternative of kind T out of a CmdResult; any other alternative raises TypeError
// naming the command.
template <class T>
const T& expect(const CmdResult& result, const TibusCommandType& cmd) {
  const T* value = std::get_if<T>(&result);
  // The table decides the kind of every result, so a mismatch is a programming fault.
  if (!value) throw builtin::TypeError(fmt::format("Unexpected result kind of {}.", cmd.name));
  return *value;
}

// For replies of one field such as "L", the vector must hold exactly one value, so GET_CHIP_ID's
// four reply bytes become one u32.
std::uint32_t single(const CmdResult& result, const TibusCommandType& cmd) {
  const auto& values = expect<std::vector<std::uint32_t>>(result, cmd);
  if (values.size() != 1) throw builtin::TypeError(fmt::format("{} has several fields.", cmd.name));
  return values.front();
}

// Turns a brace list into the integer-field alternative of CmdArgs, so u32 and u8 arguments widen
// into std::int64_t without loss.
std::vector<std::int64_t> args(std::initializer_list<std::int64_t> values) { return values; }

}  // namespace

Session::Session(std::string port, Options options)
    : timeout_connected_(options.timeout_connected),
      timeout_unconnected_(options.timeout_unconnected) {
  // A borrowed driver is opened but not owned: owned_ stays null, so destroying the session does
  // not destroy the driver.
  if (options.driver) {
    driver_ = options.driver;
    driver_->open();
  } else {
    // An owned driver runs at the bootloader's fixed baud rate and waits timeout_unconnected_ by
    // default; in both branches driver_ ends up pointing at the driver in use.
    SerialDriver::Options driver_options;
    driver_options.baudrate = BAUDRATE;
    driver_options.default_timeout = timeout_unconnected_;
    driver_options.lister = std::move(options.lister);
    owned_ = std::make_unique<SerialDriver>(std::move(port), std::move(driver_options));
    driver_ = owned_.get();
  }
  // Every command needs the bootloader to have measured the baud rate first, so the sync runs
  // before the constructor returns.
  synchronize_baudrate(timeout_unconnected_);
}

Session::~Session() = default;

// No timeout given means the connected timeout.
double Session::command_timeout(std::optional<double> timeout) const {
  return timeout ? *timeout : timeout_connected_;
}

void Session::synchronize_baudrate(double timeout, int retries) {
  log().debug("Synchronizing baud rate ({}).", driver_->baudrate());
  // With retries 3, attempts 1 and 2 log and loop, and attempt 3 rethrows its error; any
  // CommunicationError other than no reply, bad reply or NACK is rethrown at once.
  for (int attempt = 1;; ++attempt) {
    // Nothing received before the sync can belong to its answer.
    driver_->reset_local_input_buffer();
    driver_->write(SYNC);
    try {
      receive_ack(timeout);
      return;
    } catch (const CommunicationError& e) {
      const bool retried = dynamic_cast<const GotNoReply*>(&e) || dynamic_cast<const GotBadReply*>(&e) ||
                           dynamic_cast<const GotNACK*>(&e);
      if (!retried) throw;
      log().debug("Retry {} to sync baudrate: {}", attempt, e.what());
      if (attempt >= retries) throw;
      log().info("Retrying.");
    }
  }
}

void Session::receive_ack(double timeout) {
  // Two bytes are asked for; an empty read counts as silence, and one byte or two other bytes
  // count as garbled.
  const Bytes reply = driver_->read(2, false, timeout);
  if (std::ranges::equal(reply, ACK)) return;
  if (std::ranges::equal(reply, NACK)) throw GotNACK("Got NACK.");
  if (reply.empty()) throw GotNoReply("Expected acknowledging reply. Got no reply.");
  throw GotBadReply("Garbled acknowledgment.");
}

void Session::send_ack() { driver_->write(ACK); }

void Session::send_nack() { driver_->write(NACK); }

void Session::send_packet(ByteView payload, std::optional<double> timeout) {
  // The ACK wait uses the command timeout, which is the connected timeout by default.
  driver_->write(encode_packet(payload));
  receive_ack(command_timeout(timeout));
}

Bytes Session::receive_packet(std::optional<double> timeout) {
  const double wait = command_timeout(timeout);
  // One deadline covers all leading zero bytes, so a run of zeros cannot stretch the wait past it.
  auto clock = util::clock();
  const double deadline = clock->now() + wait;
  std::uint8_t size = 0;
  while (size == 0) {
    const Bytes byte = driver_->read_until(1, false, deadline);
    if (byte.empty()) throw GotNoReply("No answer.");
    size = byte.front();
    // Zero bytes that never end still end at the deadline.
    if (size == 0 && clock->now() >= deadline) throw GotNoReply("No answer.");
  }
  // The size byte counts itself and the checksum, so a size under 2 cannot be framed and is
  // refused with NACK.
  if (size < 2) {
    send_nack();
    throw GotBadReply(fmt::format("Reply packet of size {} is too short.", size));
  }
  // The rest is the checksum followed by size - 2 data bytes: for size 6, five bytes are read, the
  // checksum and four data bytes, such as one L field.
  const Bytes rest = driver_->read(std::size_t{size} - 1u, true, wait);
  const std::uint8_t checksum = rest.front();
  const ByteView data(rest.data() + 1, rest.size() - 1);
  // The checksum is computed by util::calc_ti_crc16 over the data bytes only, not over the size
  // byte.
  const std::uint8_t computed = util::calc_ti_crc16(data);
  if (checksum != computed) {
    send_nack();
    throw GotBadReply(fmt::format("Reply packet checksum 0x{:02X} does not match its data (0x{:02X}).",
                                  checksum, computed));
  }
  // ACK is sent only after the checksum matches, and the data is returned without the checksum.
  send_ack();
  return Bytes(data.begin(), data.end());
}

CmdResult Session::send_cmd(const TibusCommandType& cmd, const CmdArgs& cmd_args,
                            std::optional<double> timeout) {
  // The payload is built before the first write, so argument errors leave the line untouched.
  const Bytes payload = build_payload(cmd, cmd_args);
  send_packet(payload, timeout);
  // An empty reply format means the ACK is the whole answer.
  if (cmd.reps.empty()) return std::monostate{};
  if (cmd.reps == FORMAT_STATUS) return StatusReply{get_status()};
  Bytes data;
  try {
    data = receive_packet(timeout);
  } catch (const GotNoReply&) {
    // GET_STATUS cannot explain its own missing reply.
    if (cmd != commands::GET_STATUS) raise_status_error(cmd);
    throw;
  }
  // A raw reply is returned as it is; otherwise unpack_fields checks its length against the
  // letters and raises GotBadReply on a mismatch.
  if (cmd.reps == FORMAT_BIN) return data;
  return unpack_fields(cmd.reps, data);
}

void Session::raise_status_error(const TibusCommandType& cmd) {
  // A command the ROM refuses after its ACK (a range outside the flash, a bad access width)
  // sends no reply packet and keeps the reason as its status.
  std::uint8_t status = 0;
  // GET_STATUS goes through send_cmd itself, and its own missing reply is not explained again, so
  // this call cannot recurse.
  try {
    status = get_status();
  } catch (const CommunicationError& e) {
    log().debug("No status after the missing reply to {}: {}", cmd.name, e.what());
    // When the status cannot be read, returning lets send_cmd rethrow the original no-reply.
    return;
  }
  // A SUCCESS status explains nothing, so the no-reply passes on unchanged.
  if (status == static_cast<std::uint8_t>(Status::SUCCESS)) return;
  // std::current_exception() here is still the caller's GotNoReply, which is attached as the
  // cause.
  throw FailedCommandResponseError(
      fmt::format("{} failed with status {}.", cmd.name, status_name(status)), std::current_exception());
}

void Session::ping() { send_cmd(commands::PING); }

// DOWNLOAD's result is the status read by GET_STATUS after its ACK, not a reply packet.
std::uint8_t Session::download(std::uint32_t address, std::uint32_t size) {
  return expect<StatusReply>(send_cmd(commands::DOWNLOAD, args({address, size})),
                             commands::DOWNLOAD)
      .status;
}

void Session::run(std::uint32_t address) { send_cmd(commands::RUN, args({address})); }

std::uint8_t Session::get_status() {
  return static_cast<std::uint8_t>(single(send_cmd(commands::GET_STATUS), commands::GET_STATUS));
}

std::uint8_t Session::send_data(ByteView data) {
  return expect<StatusReply>(send_cmd(commands::SEND_DATA, Bytes(data.begin(), data.end())),
                             commands::SEND_DATA)
      .status;
}

void Session::reset() { send_cmd(commands::RESET); }

void Session::erase(std::uint32_t address, std::uint32_t size, std::optional<double> timeout) {
  send_cmd(commands::ERASE, args({address, size}), timeout);
}

std::uint32_t Session::crc32(std::uint32_t address, std::uint32_t size,
                             std::optional<double> timeout) {
  return single(send_cmd(commands::CRC32, args({address, size}), timeout), commands::CRC32);
}

std::uint32_t Session::get_chip_id() {
  return single(send_cmd(commands::GET_CHIP_ID), commands::GET_CHIP_ID);
}

void Session::set_xosc() { send_cmd(commands::SET_XOSC); }

// MEMORY_READ replies with a raw packet, which is returned as Bytes without unpacking.
Bytes Session::memory_read(std::uint32_t address, std::uint8_t access) {
  return expect<Bytes>(send_cmd(commands::MEMORY_READ, args({address, access})),
                       commands::MEMORY_READ);
}

std::uint8_t Session::memory_write(std::uint32_t address, std::uint32_t value,
                                   std::uint8_t access) {
  return expect<StatusReply>(send_cmd(commands::MEMORY_WRITE, args({address, value, access})),
                             commands::MEMORY_WRITE)
      .status;
}

}  // namespace revoziz::comm::tibus
