// The CC2538's ROM serial bootloader as the chip speaks it, written from the chip's side.
//
// `TiRom` is the protocol alone: it takes the computer's bytes and answers through a sink, so
// a simulated bus device can hand its line over to it once an MCU of type 0x0704 enters its
// bootloader, and take the line back when the bootloader resets. `TiRomDevice` runs one on a
// pseudo-terminal of its own.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "revoziz/util/bytes.hpp"
#include "tools/devsim/pty_line.hpp"

namespace devsim {

using revoziz::Bytes;
using revoziz::ByteView;

// A pause (seconds, on the injectable clock) after which a half-received packet is dropped.
inline constexpr double TI_ROM_PACKET_GAP = 0.1;

// The MCU type whose bootloader this is.
inline constexpr std::uint16_t TI_ROM_MCU_TYPE = 0x0704;
inline constexpr bool speaks_ti_rom(std::uint16_t mcu_type) { return mcu_type == TI_ROM_MCU_TYPE; }

struct TiRomConfig {
  std::uint32_t chip_id = 0x0000B964;
  std::uint32_t flash_start = 0x00200000;
  std::uint32_t flash_size = 128 * 1024;
  std::uint32_t page_size = 2048;
  // Content of the flash before anything is erased: not 0xFF, so that a write without an
  // erase leaves wrong bytes behind. Its CCA marks the image valid, so the chip boots it.
  std::uint8_t initial_fill = 0xA5;
  // The factory's 64-bit IEEE address in the information page, which no ERASE reaches.
  std::uint64_t ieee_address = 0x00124B0000000001;
};

// The information page: MEMORY_READ reads it, ERASE leaves it. The primary IEEE address sits
// at offset 0x28, low byte first, as on the chip.
inline constexpr std::uint32_t TI_ROM_INFO_PAGE = 0x00280000;
inline constexpr std::uint32_t TI_ROM_INFO_PAGE_SIZE = 2048;
inline constexpr std::uint32_t TI_ROM_IEEE_ADDRESS = TI_ROM_INFO_PAGE + 0x28;

// Faults for the next exchanges (a sync or a packet from the computer), one each, in order.
enum class TiRomFault {
  NACK,           // the packet or sync is answered with NACK and ignored
  SILENT,         // nothing is answered and the packet or sync is ignored
  BAD_CHECKSUM,   // the reply packet of this command carries a wrong checksum
  GARBLED_ACK,    // the ACK is sent as two other bytes
  LOST_REPLY,     // the command is acknowledged and done, but its reply packet is lost
  FLASH_FAIL,     // the command is acknowledged, changes nothing and leaves FLASH_FAIL as status
  WRONG_CRC,      // CRC32 answers a value that differs from the flash's
};

// The customer configuration area: the last 44 bytes of the flash; its word at offset 4 is 0
// when the image is valid, and the ROM starts the firmware only then.
inline constexpr std::uint32_t TI_ROM_CCA_SIZE = 44;
inline constexpr std::uint32_t TI_ROM_CCA_IMAGE_VALID = 4;

class TiRom {
 public:
  using Sink = std::function<void(ByteView)>;

  explicit TiRom(Sink sink, TiRomConfig config = {});

  // The computer's bytes, in order. Answers go to the sink before this returns. A RESET or
  // RUN ends the bootloader: the hook runs after its ACK went out, and the bytes after it are
  // left unconsumed for whatever speaks on the line next (a chip whose CCA marks no valid
  // image restarts its ROM instead: see `boots_firmware`). Returns the count consumed.
  std::size_t receive(ByteView bytes);

  // Called after RESET or RUN: the chip leaves the bootloader (back to the bus).
  void on_reset(std::function<void()> hook);
  void inject(TiRomFault fault, std::size_t times = 1);
  std::size_t pending_faults() const;
  // Waits in real time until every injected fault was used; false after `seconds`.
  bool wait_for_faults_used(double seconds = 20.0) const;
  // A fault for the `nth` (from 1) accepted packet of command `code` (FLASH_FAIL, WRONG_CRC,
  // LOST_REPLY, BAD_CHECKSUM), counted from now.
  void fail_at(std::uint8_t code, std::size_t nth, TiRomFault fault);
  // Runs on the device thread with each answer the ROM is about to send to one sync or packet
  // (its ACK or NACK and any reply packet), which it may change; an empty one sends nothing.
  void on_answer(std::function<void(Bytes&)> edit);
  // A bootloader that never answers anything.
  void set_silent(bool silent);
  // Zero bytes sent before every reply packet.
  void set_zero_prefix(std::size_t count);

  bool synced() const;
  std::size_t syncs() const;
  // Payloads of every packet accepted (checksum good), in order.
  std::vector<Bytes> packets() const;
  // ACK and NACK answers that the computer sent to reply packets, as 0xCC / 0x33.
  std::vector<std::uint8_t> host_answers() const;
  // Waits in real time until `count` answers arrived; false after `seconds`.
  bool wait_for_host_answers(std::size_t count, double seconds = 20.0) const;
  Bytes flash() const;
  void set_flash(std::uint32_t address, ByteView data);
  // Another chip: its IEEE address in the information page.
  void set_ieee_address(std::uint64_t address);
  std::uint8_t status() const;
  const TiRomConfig& config() const { return config_; }
  // Whether a reset now starts the firmware: the CCA marks the image valid.
  bool boots_firmware() const;
  // ERASE commands carried out so far.
  std::size_t erases() const;

 private:
  enum class State { UNSYNCED, IDLE, CHECKSUM, PAYLOAD, HOST_ANSWER };

  void feed(std::uint8_t byte, Bytes& out, bool& reset);
  void handle_packet(Bytes& out, bool& reset);
  void execute(const Bytes& payload, Bytes& out, bool& reset);
  void reply_packet(ByteView data, Bytes& out);
  bool in_flash(std::uint64_t address, std::uint64_t size) const;
  std::optional<TiRomFault> next_fault();

  Sink sink_;
  TiRomConfig config_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::function<void()> reset_hook_;
  std::function<void(Bytes&)> answer_edit_;
  State state_ = State::UNSYNCED;
  bool seen_sync_byte_ = false;
  bool silent_ = false;
  std::size_t zero_prefix_ = 0;
  std::deque<TiRomFault> faults_;
  struct CommandFault {
    std::uint8_t code;
    std::size_t left;
    TiRomFault fault;
  };
  std::vector<CommandFault> command_faults_;
  std::optional<TiRomFault> current_fault_;

  std::optional<double> last_byte_at_;
  std::uint8_t size_ = 0;
  std::uint8_t checksum_ = 0;
  Bytes payload_;
  bool host_answer_started_ = false;

  std::size_t syncs_ = 0;
  std::size_t erases_ = 0;
  std::vector<Bytes> packets_;
  std::vector<std::uint8_t> host_answers_;
  Bytes flash_;
  Bytes info_page_;
  std::uint8_t status_ = 0x40;
  std::uint32_t download_address_ = 0;
  std::uint32_t download_left_ = 0;
};

// A TiRom on a pseudo-terminal pair; open `path()` as the serial port.
class TiRomDevice {
 public:
  explicit TiRomDevice(TiRomConfig config = {});
  ~TiRomDevice();
  TiRomDevice(const TiRomDevice&) = delete;
  TiRomDevice& operator=(const TiRomDevice&) = delete;

  const std::string& path() const { return line_.path(); }
  TiRom& rom() { return rom_; }
  void start();
  void stop();
  // Bytes the chip sends on its own, past the protocol (for replies no ROM would send).
  void send(ByteView bytes) { line_.write_all(bytes); }
  // Times the bootloader reset (RESET or RUN).
  std::size_t resets() const;
  // Waits in real time until `count` resets happened; false after `seconds`.
  bool wait_for_resets(std::size_t count, double seconds = 20.0) const;

 private:
  PtyLine line_;
  TiRom rom_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::size_t resets_ = 0;
};

// CRC-32 of ZIP files, computed bit by bit as the chip does.
std::uint32_t ti_rom_crc32(ByteView data);

}  // namespace devsim
