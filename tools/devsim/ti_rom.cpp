/*
 * Emulates the chip side of the ROM bootloader. `receive` takes the computer's bytes under the
 * mutex and feeds them one at a time through a state machine: two sync bytes, then size, checksum
 * and payload, and after a reply packet the computer's own ACK or NACK. Answers collect in a
 * buffer that reaches the sink only after the lock is released. `handle_packet` checks the
 * checksum, takes one queued fault per exchange, applies per-command faults, and `execute` runs
 * the command against the in-memory flash and status byte. `TiRomDevice` connects a `TiRom` to a
 * pseudo-terminal and counts resets through the reset hook.
 */
#include "tools/devsim/ti_rom.hpp"

#include <algorithm>
#include <chrono>

#include "revoziz/util/clock.hpp"

namespace devsim {

namespace {

// Every ACK or NACK goes out as two bytes, a 0x00 followed by one of these; GARBLED_ACK swaps
// their order.
constexpr std::uint8_t ACK_BYTE = 0xCC;
constexpr std::uint8_t NACK_BYTE = 0x33;
constexpr std::uint8_t SYNC_BYTE = 0x55;

// Status codes that GET_STATUS reports; every command that `execute` handles, except GET_STATUS,
// sets one.
constexpr std::uint8_t SUCCESS = 0x40;
constexpr std::uint8_t UNKNOWN_CMD = 0x41;
constexpr std::uint8_t INVALID_CMD = 0x42;
constexpr std::uint8_t INVALID_ADR = 0x43;
constexpr std::uint8_t FLASH_FAIL = 0x44;

// Reads four bytes big-endian starting at `at`; callers check the payload length first. Bytes 00
// 20 00 00 give 0x00200000.
std::uint32_t be32(const Bytes& data, std::size_t at) {
  return (std::uint32_t{data[at]} << 24) | (std::uint32_t{data[at + 1]} << 16) |
         (std::uint32_t{data[at + 2]} << 8) | std::uint32_t{data[at + 3]};
}

Bytes to_be32(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
          static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

// Packet checksum: the payload bytes summed modulo 256, leaving out the size and checksum bytes.
// {0xFF, 0x02} gives 0x01.
std::uint8_t byte_sum(ByteView data) {
  unsigned sum = 0;
  for (auto b : data) sum += b;
  return static_cast<std::uint8_t>(sum);
}

}  // namespace

// Starts from all ones, shifts right through the reflected polynomial and inverts at the end, so
// ASCII "123456789" yields 0xCBF43926.
std::uint32_t ti_rom_crc32(ByteView data) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (auto byte : data) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : (crc >> 1);
  }
  return ~crc;
}

TiRom::TiRom(Sink sink, TiRomConfig config)
    : sink_(std::move(sink)),
      config_(config),
      flash_(config.flash_size, config.initial_fill),
      info_page_(TI_ROM_INFO_PAGE_SIZE, 0xFF) {
  // The image-valid word is cleared even though the flash is filled with `initial_fill`, so a
  // fresh chip boots its image until an ERASE reaches the last page.
  if (flash_.size() >= TI_ROM_CCA_SIZE) {
    // With 128 KiB of flash this is index 131072 - 44 + 4 = 131032, address 0x0021FFD8.
    const auto valid = flash_.end() - TI_ROM_CCA_SIZE + TI_ROM_CCA_IMAGE_VALID;
    std::fill(valid, valid + 4, 0x00);
  }
  set_ieee_address(config.ieee_address);
}

void TiRom::set_ieee_address(std::uint64_t address) {
  std::lock_guard guard(mutex_);
  // Low byte first: the default 0x00124B0000000001 stores 0x01 at page offset 0x28 and 0x12 at
  // 0x2E.
  for (std::size_t i = 0; i < 8; ++i) {
    info_page_[TI_ROM_IEEE_ADDRESS - TI_ROM_INFO_PAGE + i] = static_cast<std::uint8_t>(address >> (8 * i));
  }
}

bool TiRom::boots_firmware() const {
  std::lock_guard guard(mutex_);
  if (flash_.size() < TI_ROM_CCA_SIZE) return false;
  const auto valid = flash_.end() - TI_ROM_CCA_SIZE + TI_ROM_CCA_IMAGE_VALID;
  return std::all_of(valid, valid + 4, [](std::uint8_t b) { return b == 0x00; });
}

std::size_t TiRom::erases() const {
  std::lock_guard guard(mutex_);
  return erases_;
}

// The sink and the reset hook run after the lock is released, so they can call back into this
// object's locking methods without deadlocking on the non-recursive mutex.
std::size_t TiRom::receive(ByteView bytes) {
  Bytes out;
  bool reset = false;
  std::size_t consumed = 0;
  std::function<void()> hook;
  const double now = revoziz::util::clock()->now();
  {
    std::lock_guard guard(mutex_);
    // A packet that stopped half-way is dropped after a pause, so that a computer that gave up
    // on it can start again (a RESET, say) without its bytes being taken as the rest.
    if ((state_ == State::CHECKSUM || state_ == State::PAYLOAD) && last_byte_at_ &&
        now - *last_byte_at_ >= TI_ROM_PACKET_GAP) {
      state_ = State::IDLE;
      payload_.clear();
    }
    // An empty call leaves the timer alone, so it cannot make a stale half-packet look fresh.
    if (!bytes.empty()) last_byte_at_ = now;
    // Stopping at a reset leaves the remaining bytes unconsumed, and the return value tells the
    // caller where they begin.
    while (consumed < bytes.size() && !reset) {
      const std::size_t before = out.size();
      feed(bytes[consumed++], out, reset);
      // The edit sees only what this one byte produced, that is one exchange's answer; it may
      // empty it.
      if (answer_edit_ && out.size() > before) {
        Bytes answer(out.begin() + static_cast<std::ptrdiff_t>(before), out.end());
        answer_edit_(answer);
        out.resize(before);
        out.insert(out.end(), answer.begin(), answer.end());
      }
    }
    // The hook is copied under the lock so that a concurrent `on_reset` cannot race with the call
    // made after unlocking.
    if (reset) hook = reset_hook_;
  }
  if (!out.empty() && sink_) sink_(out);
  if (hook) hook();
  return consumed;
}

void TiRom::on_reset(std::function<void()> hook) {
  std::lock_guard guard(mutex_);
  reset_hook_ = std::move(hook);
}

void TiRom::on_answer(std::function<void(Bytes&)> edit) {
  std::lock_guard guard(mutex_);
  answer_edit_ = std::move(edit);
}

// Each copy is used up by one sync or one packet, in queue order, through `next_fault`.
void TiRom::inject(TiRomFault fault, std::size_t times) {
  std::lock_guard guard(mutex_);
  for (std::size_t i = 0; i < times; ++i) faults_.push_back(fault);
}

std::size_t TiRom::pending_faults() const {
  std::lock_guard guard(mutex_);
  return faults_.size();
}

bool TiRom::wait_for_faults_used(double seconds) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::duration<double>(seconds),
                               [&] { return faults_.empty(); });
}

// `left` counts down on accepted packets of `code` only. With `nth` 0 the entry never fires, and
// spent entries stay in the list at zero.
void TiRom::fail_at(std::uint8_t code, std::size_t nth, TiRomFault fault) {
  std::lock_guard guard(mutex_);
  command_faults_.push_back({code, nth, fault});
}

void TiRom::set_silent(bool silent) {
  std::lock_guard guard(mutex_);
  silent_ = silent;
}

void TiRom::set_zero_prefix(std::size_t count) {
  std::lock_guard guard(mutex_);
  zero_prefix_ = count;
}

bool TiRom::synced() const {
  std::lock_guard guard(mutex_);
  return state_ != State::UNSYNCED;
}

std::size_t TiRom::syncs() const {
  std::lock_guard guard(mutex_);
  return syncs_;
}

std::vector<Bytes> TiRom::packets() const {
  std::lock_guard guard(mutex_);
  return packets_;
}

std::vector<std::uint8_t> TiRom::host_answers() const {
  std::lock_guard guard(mutex_);
  return host_answers_;
}

bool TiRom::wait_for_host_answers(std::size_t count, double seconds) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::duration<double>(seconds),
                           [&] { return host_answers_.size() >= count; });
}

Bytes TiRom::flash() const {
  std::lock_guard guard(mutex_);
  return flash_;
}

void TiRom::set_flash(std::uint32_t address, ByteView data) {
  std::lock_guard guard(mutex_);
  // Addresses are absolute, so the offset into `flash_` is `address - flash_start`.
  if (!in_flash(address, data.size())) throw std::out_of_range("outside the flash");
  std::copy(data.begin(), data.end(), flash_.begin() + (address - config_.flash_start));
}

std::uint8_t TiRom::status() const {
  std::lock_guard guard(mutex_);
  return status_;
}

// Runs with the mutex already held from `receive`. The notify wakes `wait_for_faults_used`.
std::optional<TiRomFault> TiRom::next_fault() {
  if (faults_.empty()) return std::nullopt;
  const TiRomFault fault = faults_.front();
  faults_.pop_front();
  changed_.notify_all();
  return fault;
}

// 64-bit arithmetic keeps `address + size` from wrapping. With the defaults, 0x0021FFFC and size 4
// fit, but size 5 does not.
bool TiRom::in_flash(std::uint64_t address, std::uint64_t size) const {
  const std::uint64_t start = config_.flash_start;
  const std::uint64_t end = start + config_.flash_size;
  return address >= start && address <= end && size <= end - address;
}

void TiRom::feed(std::uint8_t byte, Bytes& out, bool& reset) {
  // A silent ROM still counts each byte as consumed, so callers move past it.
  if (silent_) return;
  switch (state_) {
    case State::UNSYNCED: {
      // Sync needs two 0x55 bytes in a row; any other byte starts the search over.
      if (byte != SYNC_BYTE) {
        seen_sync_byte_ = false;
        return;
      }
      if (!seen_sync_byte_) {
        seen_sync_byte_ = true;
        return;
      }
      seen_sync_byte_ = false;
      const auto fault = next_fault();
      // SILENT and NACK leave the ROM unsynced, and `syncs_` counts only accepted syncs.
      if (fault == TiRomFault::SILENT) return;
      if (fault == TiRomFault::NACK) {
        out.insert(out.end(), {0x00, NACK_BYTE});
        return;
      }
      if (fault == TiRomFault::GARBLED_ACK) {
        out.insert(out.end(), {ACK_BYTE, 0x00});
        return;
      }
      out.insert(out.end(), {0x00, ACK_BYTE});
      ++syncs_;
      state_ = State::IDLE;
      return;
    }
    // The computer answers a reply packet with 0x00 and then its ACK or NACK byte, which is stored
    // as received.
    case State::HOST_ANSWER:
      if (!host_answer_started_) {
        if (byte == 0x00) {
          host_answer_started_ = true;
          return;
        }
        // No answer to the reply: this byte starts the next packet.
        state_ = State::IDLE;
        // The byte is fed again, now in IDLE state, so it is not lost.
        feed(byte, out, reset);
        return;
      }
      host_answer_started_ = false;
      host_answers_.push_back(byte);
      changed_.notify_all();
      state_ = State::IDLE;
      return;
    case State::IDLE:
      // Zero bytes between packets are skipped, which also absorbs any padding.
      if (byte == 0x00) return;
      // The size byte counts itself and the checksum: size N means N - 2 payload bytes.
      size_ = byte;
      state_ = State::CHECKSUM;
      return;
    case State::CHECKSUM:
      checksum_ = byte;
      payload_.clear();
      // A size of 2 or less means an empty payload, which `handle_packet` NACKs.
      if (size_ <= 2) {
        handle_packet(out, reset);
      } else {
        state_ = State::PAYLOAD;
      }
      return;
    case State::PAYLOAD:
      payload_.push_back(byte);
      if (payload_.size() + 2 >= size_) handle_packet(out, reset);
      return;
  }
}

// A fault is taken from the queue even when the checksum then fails. NACK is checked before
// GARBLED_ACK.
void TiRom::handle_packet(Bytes& out, bool& reset) {
  state_ = State::IDLE;
  current_fault_ = next_fault();
  if (current_fault_ == TiRomFault::SILENT) return;
  // PING arrives as 03 20 20: size 3, checksum 0x20, payload {0x20}.
  if (payload_.empty() || byte_sum(payload_) != checksum_ || current_fault_ == TiRomFault::NACK) {
    out.insert(out.end(), {0x00, NACK_BYTE});
    return;
  }
  if (current_fault_ == TiRomFault::GARBLED_ACK) {
    out.insert(out.end(), {ACK_BYTE, 0x00});
  } else {
    out.insert(out.end(), {0x00, ACK_BYTE});
  }
  packets_.push_back(payload_);
  for (auto& f : command_faults_) {
    // This runs after the ACK has gone out, so a command fault can only change execution or the
    // reply.
    if (f.left > 0 && f.code == payload_[0] && --f.left == 0) current_fault_ = f.fault;
  }
  // FLASH_FAIL acknowledges the packet but skips execution entirely.
  if (current_fault_ == TiRomFault::FLASH_FAIL) {
    status_ = FLASH_FAIL;
    return;
  }
  execute(payload_, out, reset);
}

void TiRom::reply_packet(ByteView data, Bytes& out) {
  // LOST_REPLY returns before the state change, so the ROM stays IDLE and expects no answer from
  // the computer.
  if (current_fault_ == TiRomFault::LOST_REPLY) return;
  out.insert(out.end(), zero_prefix_, 0x00);
  std::uint8_t checksum = byte_sum(data);
  if (current_fault_ == TiRomFault::BAD_CHECKSUM) checksum = static_cast<std::uint8_t>(checksum + 1);
  // A status reply of 0x40 is framed as 03 40 40.
  out.push_back(static_cast<std::uint8_t>(data.size() + 2));
  out.push_back(checksum);
  out.insert(out.end(), data.begin(), data.end());
  state_ = State::HOST_ANSWER;
  host_answer_started_ = false;
}

void TiRom::execute(const Bytes& payload, Bytes& out, bool& reset) {
  const std::uint8_t code = payload[0];
  const std::size_t n = payload.size();
  // A length mismatch records INVALID_CMD and reports true, so the caller returns without acting.
  auto wrong_length = [&](std::size_t wanted) {
    if (n == wanted) return false;
    status_ = INVALID_CMD;
    return true;
  };
  switch (code) {
    case 0x20:  // PING
    case 0x29:  // SET_XOSC
      if (!wrong_length(1)) status_ = SUCCESS;
      return;
    case 0x21: {  // DOWNLOAD
      // The 9 bytes are the code, a 4-byte address and a 4-byte size. A rejected range also closes
      // any earlier window, so later SEND_DATA gets INVALID_CMD.
      if (wrong_length(9)) return;
      const std::uint32_t address = be32(payload, 1);
      const std::uint32_t size = be32(payload, 5);
      if (!in_flash(address, size)) {
        status_ = INVALID_ADR;
        download_left_ = 0;
        return;
      }
      download_address_ = address;
      download_left_ = size;
      status_ = SUCCESS;
      return;
    }
    case 0x22:  // RUN
    case 0x25:  // RESET
      // RUN carries a 4-byte address that is ignored. UNSYNCED forces the next session to sync
      // again, and `reset` stops the loop in `receive`.
      if (wrong_length(code == 0x22 ? 5 : 1)) return;
      status_ = SUCCESS;
      state_ = State::UNSYNCED;
      download_left_ = 0;
      reset = true;
      return;
    case 0x23:  // GET_STATUS
      if (wrong_length(1)) return;
      // Reports the current status without changing it.
      reply_packet(Bytes{status_}, out);
      return;
    case 0x24: {  // SEND_DATA
      const std::size_t size = n - 1;
      if (size == 0 || size > download_left_) {
        status_ = INVALID_CMD;
        return;
      }
      auto at = flash_.begin() + (download_address_ - config_.flash_start);
      bool failed = false;
      for (std::size_t i = 0; i < size; ++i, ++at) {
        // Flash bits only go from 1 to 0 without an erase.
        *at = static_cast<std::uint8_t>(*at & payload[1 + i]);
        // Writing 0x12 over 0xFF gives 0x12, but over the 0xA5 fill it gives 0x00 and ends as
        // FLASH_FAIL. The window advances either way.
        failed = failed || *at != payload[1 + i];
      }
      download_address_ += static_cast<std::uint32_t>(size);
      download_left_ -= static_cast<std::uint32_t>(size);
      status_ = failed ? FLASH_FAIL : SUCCESS;
      return;
    }
    case 0x26: {  // ERASE: whole pages
      if (wrong_length(9)) return;
      const std::uint32_t address = be32(payload, 1);
      const std::uint32_t size = be32(payload, 5);
      if (!in_flash(address, size)) {
        status_ = INVALID_ADR;
        return;
      }
      if (size > 0) {
        const std::uint64_t offset = address - config_.flash_start;
        // Offset 2304 with size 256 and 2048-byte pages gives first 2048 and last 4096, so one
        // whole page becomes 0xFF. Size 0 still counts as an erase.
        const std::uint64_t first = offset / config_.page_size * config_.page_size;
        const std::uint64_t last =
            std::min<std::uint64_t>((offset + size + config_.page_size - 1) / config_.page_size *
                                        config_.page_size,
                                    flash_.size());
        std::fill(flash_.begin() + static_cast<std::ptrdiff_t>(first),
                  flash_.begin() + static_cast<std::ptrdiff_t>(last), 0xFF);
      }
      ++erases_;
      status_ = SUCCESS;
      return;
    }
    case 0x27: {  // CRC32
      if (wrong_length(9)) return;
      const std::uint32_t address = be32(payload, 1);
      const std::uint32_t size = be32(payload, 5);
      if (!in_flash(address, size)) {
        status_ = INVALID_ADR;
        return;
      }
      const ByteView range(flash_.data() + (address - config_.flash_start), size);
      status_ = SUCCESS;
      const std::uint32_t crc = ti_rom_crc32(range);
      // WRONG_CRC inverts every bit of the correct value.
      reply_packet(to_be32(current_fault_ == TiRomFault::WRONG_CRC ? ~crc : crc), out);
      return;
    }
    case 0x28:  // GET_CHIP_ID
      if (wrong_length(1)) return;
      status_ = SUCCESS;
      reply_packet(to_be32(config_.chip_id), out);
      return;
    case 0x2A: {  // MEMORY_READ: access 1 reads a byte, 4 a word
      if (wrong_length(6)) return;
      const std::uint32_t address = be32(payload, 1);
      const std::uint8_t access = payload[5];
      if (access != 1 && access != 4) {
        status_ = INVALID_CMD;
        return;
      }
      Bytes data(access, 0x00);
      // Addresses in neither the flash nor the information page read as zeros and still report
      // SUCCESS. A word read at 0x00280028 returns 01 00 00 00 with the default address.
      if (in_flash(address, access)) {
        std::copy_n(flash_.begin() + (address - config_.flash_start), access, data.begin());
      } else if (address >= TI_ROM_INFO_PAGE && address - TI_ROM_INFO_PAGE + access <= TI_ROM_INFO_PAGE_SIZE) {
        std::copy_n(info_page_.begin() + (address - TI_ROM_INFO_PAGE), access, data.begin());
      }
      status_ = SUCCESS;
      reply_packet(data, out);
      return;
    }
    case 0x2B:  // MEMORY_WRITE: registers and RAM only
      if (wrong_length(10)) return;
      // The data is discarded; only a target inside the flash is rejected.
      status_ = in_flash(be32(payload, 1), 4) ? INVALID_ADR : SUCCESS;
      return;
    default:
      status_ = UNKNOWN_CMD;
      return;
  }
}

TiRomDevice::TiRomDevice(TiRomConfig config)
    : rom_([this](ByteView bytes) { line_.write_all(bytes); }, config) {
  rom_.on_reset([this] {
    std::lock_guard guard(mutex_);
    ++resets_;
    changed_.notify_all();
  });
}

TiRomDevice::~TiRomDevice() { stop(); }

void TiRomDevice::start() {
  // Here nothing else speaks on the line, so bytes after a reset go to the rebooted ROM.
  line_.start(
      [this](ByteView bytes) {
        while (!bytes.empty()) bytes = bytes.subspan(rom_.receive(bytes));
      },
      PtyLine::OnReadError::WAIT);
}

void TiRomDevice::stop() { line_.stop(); }

std::size_t TiRomDevice::resets() const {
  std::lock_guard guard(mutex_);
  return resets_;
}

bool TiRomDevice::wait_for_resets(std::size_t count, double seconds) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::duration<double>(seconds),
                           [&] { return resets_ >= count; });
}

}  // namespace devsim
