// The framing layer of the Nurvbus3/Hestbus4 bus over one serial driver: one command record
// becomes one frame; the echo of an echoing line is checked; the reply frame is read, checked
// and decoded into the reply record of the command sent; bus-4 pre-results are acted on. The
// messenger never retries: the session repeats whole commands.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "revoziz/comm/byte_source.hpp"
#include "revoziz/comm/nurvbus/state.hpp"
#include "revoziz/comm/serial_driver.hpp"
#include "revoziz/gen/nurvbus3c/catalogue.hpp"

namespace revoziz::comm::nurvbus {

inline constexpr std::uint8_t PREAMBLE = 0xFF;
inline constexpr std::uint8_t LONG_LENGTH_MARKER = 0xFE;
inline constexpr std::uint8_t LEVEL1_BUS4_LENGTH = 0xFB;
inline constexpr std::uint8_t SHORT_LENGTH_MAX = 250;
inline constexpr std::size_t SHORT_BASE_MAX = 248;
inline constexpr int COMPUTER_ADDRESS = 0;
inline constexpr std::uint16_t CODE_PRE_RESULT = 0x00FD;
inline constexpr std::uint16_t CODE_FAIL = 0x00FE;
inline constexpr std::uint16_t CODE_NOK = 0x00FF;
inline const Bytes LEVEL1_QUERY{0xFF, 0x01, 0x01, 0x00, 0x00, 0xFE};

// Whether a reply address marks a response to the computer (0, 253, 254).
bool is_response_address(int addr);

// One reply frame as read from the line, before its code is judged.
struct ReplyFrame {
  int addr = 0;
  std::uint16_t code = 0;
  Bytes payload;
  std::size_t length = 0;  // the length value L
};

// Reads one reply frame: skips preambles until one deadline `timeout` seconds away, decodes
// the length byte(s), reads the content within `timeout`, checks its CRC of `crc_type` and
// splits it. `where` completes the no-reply text ("on port X", "from MCU 1").
ReplyFrame read_reply_frame(ByteSource& source, double timeout, int crc_type,
                            const std::string& where);

// What the level-1 query found.
struct Level1Answer {
  enum class Kind { BUS3, BUS4 };
  Kind kind = Kind::BUS3;
  Bytes payload;     // BUS3: the 9 bytes of a CPUQuery reply payload
  int main_mcu = 0;  // BUS4: the main MCU's address
  bool echoed = false;
};

// Reads the answer to the level-1 query (after it was written), passing over its echo (at
// most timing::MAX_LEVEL1_ECHOES times); `on_echo` runs as soon as an echo is seen.
Level1Answer read_level1_answer(ByteSource& source, double timeout, int crc_type,
                                const std::string& where,
                                const std::function<void()>& on_echo = {});

// Reads one command frame that the device sends on its own.
struct CommandFrame {
  int addr = 0;
  std::uint16_t code = 0;
  Bytes payload;
};
CommandFrame read_command_frame(ByteSource& source, double timeout, int crc_type);

class Messenger {
 public:
  using ResponsePtr = gen::nurvbus3c::ResponsePtr;
  using CommandPtr = gen::nurvbus3c::CommandPtr;

  struct Pdu {
    Bytes frame;
    std::size_t length = 0;
  };

  Messenger(SerialDriver& driver, CombinedCommState state) : driver_(&driver), state_(state) {}

  SerialDriver& driver() const { return *driver_; }
  const CombinedCommState& state() const { return state_; }

  void connect();
  void disconnect();
  // After a device reboot: close, then reopen at the default baud rate. A port that stays
  // closed or held by another program for 10 s is a PortError.
  void reconnect();
  // The pause between two attempts of one command, then an input reset.
  void on_retry_send_command();

  // The latest time (on the injectable clock) that a device's request for more time may
  // reach, so that a pre-result cannot stretch a caller's overall limit; none: no limit.
  void set_extra_time_deadline(std::optional<double> deadline) { extra_time_deadline_ = deadline; }
  std::optional<double> extra_time_deadline() const { return extra_time_deadline_; }

  // Sends one command and returns its reply record, or a stream pre-result.
  ResponsePtr send_cmd(const gen::nurvbus3c::BaseNurvbusCommand& cmd,
                       std::optional<int> dst_addr = {}, std::optional<double> timeout = {},
                       const gen::nurvbus3c::ResponseToLogLevel& resp_loglvl = {});
  template <class Command>
  std::shared_ptr<const typename Command::Response> send(const Command& cmd,
                                                         std::optional<int> dst_addr = {},
                                                         std::optional<double> timeout = {}) {
    auto reply = send_cmd(cmd, dst_addr, timeout);
    return std::dynamic_pointer_cast<const typename Command::Response>(reply);
  }

  // The complete frame for these argument bytes and its length value; the CRC is that of the
  // session's current target MCU.
  Pdu pack_pdu(int dst_addr, std::uint16_t cmd_code, ByteView body) const;
  // The CRC type of the current target (GD32 when unknown).
  int target_crc_type() const;

  // The level-1 query: a CPUQuery reply (bus 3), or Hestbus4QueryResponse (bus 4).
  std::shared_ptr<const gen::nurvbus3c::CPUQueryResponse> send_special_query();
  // Line preparation before a first-contact level-1 query.
  void prepare_special_query(bool require_break);

  // Reads exactly `length` bytes and splits off the last `crc_length` as the CRC.
  std::pair<Bytes, Bytes> read_content(std::size_t length, std::size_t crc_length,
                                       double timeout);
  // Reads one command frame that the device sends on its own and decodes it.
  CommandPtr read_cmd();

 private:
  ResponsePtr read_reply(const gen::nurvbus3c::BaseNurvbusCommand& cmd, double timeout,
                         const std::string& log_template, int dst_addr,
                         const gen::nurvbus3c::ResponseToLogLevel& resp_loglvl);
  void check_echo(ByteView frame, const Bytes& echo, MaskRanges masked);
  std::string where(int dst_addr) const;
  // The no-reply place of the current target.
  std::string where() const;

  SerialDriver* driver_;
  CombinedCommState state_;
  std::optional<double> extra_time_deadline_;
};

// Sets a messenger's extra-time deadline for one scope and puts the previous one back.
class ScopedExtraTimeDeadline {
 public:
  ScopedExtraTimeDeadline(Messenger& msngr, double deadline)
      : msngr_(msngr), previous_(msngr.extra_time_deadline()) {
    msngr.set_extra_time_deadline(previous_ ? std::min(*previous_, deadline) : deadline);
  }
  ~ScopedExtraTimeDeadline() { msngr_.set_extra_time_deadline(previous_); }
  ScopedExtraTimeDeadline(const ScopedExtraTimeDeadline&) = delete;
  ScopedExtraTimeDeadline& operator=(const ScopedExtraTimeDeadline&) = delete;

 private:
  Messenger& msngr_;
  std::optional<double> previous_;
};

}  // namespace revoziz::comm::nurvbus
