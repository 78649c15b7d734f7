/*
 * Simulates the bus device behind a pseudo-terminal: `read` takes the line's bytes, echoes them as
 * the echo mode says, and either passes them one at a time to the TI ROM or feeds them to the
 * frame reader and gives each finished frame to `handle`. `handle` decides under the mutex whether
 * anyone answers (known address, matching CRC, matching rate, not silent, not starting). It then
 * takes at most one queued fault and the code's handler, builds the reply, and lets the fault's
 * two hooks edit it before and after encoding. The bytes are then written, or held back.
 * `exchange_rate_` and `answers_after_` are set around each answer so that `write_all` paces it
 * after its request. The functions in `faults` each build a `Fault` that fills one of those two
 * hooks.
 */
#include "tools/devsim/device.hpp"

#include <chrono>

#include "revoziz/util/clock.hpp"

namespace devsim {

namespace faults {

Fault no_reply() {
  // Clearing the reply before encoding leaves `wire` empty, so nothing is written for this
  // exchange.
  return {[](Exchange& x) { x.reply.reset(); }, {}};
}

// The last encoded byte is the frame's last CRC byte; a silent exchange has an empty wire and is
// left as it is.
Fault corrupt_crc() {
  return {{}, [](Exchange& x) {
            if (!x.wire.empty()) x.wire.back() ^= 0x5A;
          }};
}

// `reply_addr` only reaches the frame encoded for a command; the level-1 answer is built without
// it.
Fault wrong_address(int addr) {
  return {[addr](Exchange& x) { x.reply_addr = addr; }, {}};
}

// Example: a reply of code 0x0001 goes out as 0x0002; a silent reply stays silent.
Fault wrong_code() {
  return {[](Exchange& x) {
            if (x.reply) x.reply->code = static_cast<std::uint16_t>(x.reply->code + 1);
          },
          {}};
}

// Runs even when the reply was none, so a bare two-byte start is still sent. For 0xFB the four
// bytes after the original preamble and length byte follow; a wire shorter than six bytes keeps
// only the two.
Fault length_byte(std::uint8_t length) {
  return {{}, [length](Exchange& x) {
            Bytes wire{PREAMBLE, length};
            if (length == 0xFB && x.wire.size() >= 6) {
              wire.insert(wire.end(), x.wire.begin() + 2, x.wire.begin() + 6);
            }
            x.wire = wire;
          }};
}

Fault stray_bytes(Bytes bytes) {
  return {{}, [bytes](Exchange& x) { x.before.insert(x.before.end(), bytes.begin(), bytes.end()); }};
}

// Replaces whatever frame was encoded, including none.
Fault ff_stream(std::size_t count) {
  return {{}, [count](Exchange& x) { x.wire.assign(count, PREAMBLE); }};
}

Fault late_reply() {
  return {{}, [](Exchange& x) { x.hold = true; }};
}

Fault unplug() {
  return {[](Exchange& x) { x.unplug = true; }, {}};
}

// The pre-result is encoded with `x.crc_type`, which `handle` sets before any hook runs; mode and
// extra time are cut to one byte each.
Fault pre_result(int mode, int extra_time100ms, bool then_reply) {
  return {{}, [=](Exchange& x) {
            const Bytes payload{static_cast<std::uint8_t>(mode),
                                static_cast<std::uint8_t>(extra_time100ms), 0, 0};
            Bytes pre = encode_frame(0, CODE_PRE_RESULT, payload, x.crc_type);
            x.before.insert(x.before.end(), pre.begin(), pre.end());
            if (!then_reply) x.wire.clear();
          }};
}

// A count of zero adds nothing and leaves the reply as it is.
Fault pre_result_chain(std::size_t count, int extra_time100ms) {
  return {{}, [=](Exchange& x) {
            const Bytes payload{0, static_cast<std::uint8_t>(extra_time100ms), 0, 0};
            const Bytes pre = encode_frame(0, CODE_PRE_RESULT, payload, x.crc_type);
            for (std::size_t i = 0; i < count; ++i) x.before.insert(x.before.end(), pre.begin(), pre.end());
          }};
}

Fault raw(Bytes bytes) {
  return {{}, [bytes](Exchange& x) { x.wire = bytes; }};
}

Fault replace_reply(Reply reply) {
  return {[reply](Exchange& x) { x.reply = reply; }, {}};
}

// The combined fault always has both hooks set, and a hook that either part lacks is skipped
// inside the chain.
Fault combine(Fault first, Fault second) {
  auto chain = [](std::function<void(Exchange&)> a, std::function<void(Exchange&)> b) {
    return [a, b](Exchange& x) {
      if (a) a(x);
      if (b) b(x);
    };
  };
  return {chain(first.before_encode, second.before_encode),
          chain(first.after_encode, second.after_encode)};
}

}  // namespace faults

// Nine bytes; the CPU type and maximum packet length go low byte first, e.g. CPU type 0x0600 gives
// 0x00 then 0x06.
Bytes Device::cpu_query_payload(const McuProfile& mcu, int main_addr) {
  return Bytes{static_cast<std::uint8_t>(mcu.flags),
               static_cast<std::uint8_t>(mcu.num_interfaces),
               static_cast<std::uint8_t>(mcu.crc_type),
               static_cast<std::uint8_t>(main_addr),
               static_cast<std::uint8_t>(mcu.cpu_type & 0xFF),
               static_cast<std::uint8_t>((mcu.cpu_type >> 8) & 0xFF),
               static_cast<std::uint8_t>(mcu.default_lvl2_format),
               static_cast<std::uint8_t>(mcu.packet_max_len & 0xFF),
               static_cast<std::uint8_t>((mcu.packet_max_len >> 8) & 0xFF)};
}

// The ROM writes through `write_all`, so its answers are paced like the bus's.
Device::Device(Profile profile)
    : profile_(std::move(profile)), ti_rom_([this](ByteView bytes) { write_all(bytes); }) {
  profile_.main_mcu();
  // The callback is swapped out before it runs, so `ti_rom_back_` is empty afterwards and a
  // callback that hands over again can install a new one.
  ti_rom_.on_reset([this] {
    // Without a valid image the chip restarts into its ROM, which keeps the line.
    if (!ti_rom_.boots_firmware()) return;
    ti_rom_active_ = false;
    std::function<void()> back;
    back.swap(ti_rom_back_);
    if (back) back();
  });
  on(CODE_CPU_QUERY, [](Device& device, const McuProfile& mcu, const Frame&) {
    return Reply::ok(CODE_CPU_QUERY, cpu_query_payload(mcu, device.profile().main));
  });
}

Device::~Device() { stop(); }

void Device::start() {
  line_.start([this](ByteView bytes) { read(bytes); }, PtyLine::OnReadError::STOP);
}

void Device::stop() { line_.stop(); }

void Device::close_line() { line_.close(); }

void Device::hand_over_to_ti_rom(std::function<void()> back) {
  ti_rom_back_ = std::move(back);
  ti_rom_active_ = true;
}

void Device::on(std::uint16_t code, Handler handler) {
  std::lock_guard guard(mutex_);
  handlers_[code] = std::move(handler);
}

// Queues `times` copies; zero queues none.
void Device::inject(Fault fault, std::size_t times) {
  std::lock_guard guard(mutex_);
  for (std::size_t i = 0; i < times; ++i) faults_.push_back(fault);
}

std::size_t Device::pending_faults() const {
  std::lock_guard guard(mutex_);
  return faults_.size();
}

void Device::set_echo_mode(EchoMode mode) {
  std::lock_guard guard(mutex_);
  echo_mode_ = mode;
}

int Device::baudrate() const { return line_.baudrate(); }

int Device::mcu_baudrate(int addr) const {
  std::lock_guard guard(mutex_);
  return mcu_baudrate_locked(addr);
}

// An MCU whose rate was never set listens at the default rate.
int Device::mcu_baudrate_locked(int addr) const {
  auto it = mcu_rates_.find(addr);
  return it == mcu_rates_.end() ? DEFAULT_BAUDRATE : it->second;
}

void Device::set_mcu_baudrate(int addr, int rate) {
  std::lock_guard guard(mutex_);
  mcu_rates_[addr] = rate;
}

void Device::set_silent(int addr, bool silent) {
  std::lock_guard guard(mutex_);
  if (silent) {
    silent_.insert(addr);
  } else {
    silent_.erase(addr);
  }
}

bool Device::silent(int addr) const {
  std::lock_guard guard(mutex_);
  return silent_.count(addr) != 0;
}

// Stores the moment the start ends; `starting_locked` holds only while the clock is before it.
void Device::set_starting(int addr, double seconds) {
  const double now = revoziz::util::clock()->now();
  std::lock_guard guard(mutex_);
  started_at_[addr] = now + seconds;
}

bool Device::starting(int addr) const {
  const double now = revoziz::util::clock()->now();
  std::lock_guard guard(mutex_);
  return starting_locked(addr, now);
}

bool Device::starting_locked(int addr, double now) const {
  const auto found = started_at_.find(addr);
  return found != started_at_.end() && now < found->second;
}

void Device::on_line_break(std::function<bool(int)> follows) {
  std::lock_guard guard(mutex_);
  follows_break_ = std::move(follows);
}

void Device::on_request(std::function<void(const Frame&)> observer) {
  std::lock_guard guard(mutex_);
  request_observer_ = std::move(observer);
}

void Device::send(ByteView bytes) { write_all(bytes); }

void Device::send_frame(int addr, std::uint16_t code, ByteView payload, int crc_type) {
  write_all(encode_frame(addr, code, payload, crc_type));
}

// Takes the held bytes under the lock but writes them outside it.
void Device::release_held() {
  Bytes held;
  {
    std::lock_guard guard(mutex_);
    held.swap(held_);
  }
  if (!held.empty()) write_all(held);
}

void Device::unplug() {
  stop();
  close_line();
}

std::vector<Frame> Device::requests() const {
  std::lock_guard guard(mutex_);
  return requests_;
}

bool Device::wait_for_requests(std::size_t count, double seconds) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::duration<double>(seconds),
                           [&] { return requests_.size() >= count; });
}

void Device::clear_requests() {
  std::lock_guard guard(mutex_);
  requests_.clear();
}

void Device::write_all(ByteView bytes) {
  // During an exchange, the rate its request came at; otherwise, the main MCU's current rate.
  const int rate = exchange_rate_ ? exchange_rate_.load() : mcu_baudrate(profile_.main);
  pacer_.send(bytes.size(), rate, answers_after_);
  line_.write_all(bytes);
}

void Device::echo(ByteView bytes) { write_all(bytes); }

void Device::take_first_contact_break() {
  std::function<bool(int)> follows;
  {
    std::lock_guard guard(mutex_);
    // Only a line at the default rate while the main MCU listens at another rate counts as the
    // host's break.
    if (line_.baudrate() != DEFAULT_BAUDRATE || mcu_baudrate_locked(profile_.main) == DEFAULT_BAUDRATE) {
      return;
    }
    follows = follows_break_;
  }
  // Asked outside the lock: the rule reads the MCU side, whose handlers lock in the other order.
  if (follows && follows(profile_.main)) set_mcu_baudrate(profile_.main, DEFAULT_BAUDRATE);
}

void Device::read(ByteView buffer) {
  const std::size_t n = buffer.size();
  bool echoing = false;
  EchoMode mode = EchoMode::NORMAL;
  {
    std::lock_guard guard(mutex_);
    echoing = profile_.echo;
    mode = echo_mode_;
  }
  const int rate = mcu_baudrate(profile_.main);
  const auto arrival = pacer_.received(n, rate);
  // In normal mode the whole buffer is echoed before any of it is parsed, and nothing is echoed to
  // the ROM.
  if (echoing && mode == EchoMode::NORMAL && !ti_rom_active_) {
    echo(buffer);
  }
  for (std::size_t i = 0; i < n; ++i) {
    // Checked for each byte: a RESET that ends the ROM's turn mid-buffer hands the following bytes
    // back to the frame reader.
    if (ti_rom_active_) {
      // One byte at a time, so that an answer leaves after the byte it answers has arrived;
      // after the ROM's RESET the bytes belong to the bus again.
      answers_after_ = LinePacer::arrival(arrival, i, rate);
      exchange_rate_ = rate;
      ti_rom_.receive(buffer.subspan(i, 1));
      exchange_rate_ = 0;
      answers_after_ = LinePacer::TimePoint{};
      continue;
    }
    auto event = reader_.feed(buffer[i]);
    // Bytes that complete no frame, and frames with a bad length, get no echo and no answer.
    if (!event || event->kind == ReadEvent::Kind::BAD_LENGTH) continue;
    // GARBLED flips the low bit of the middle byte (byte 5 of a 10-byte frame). The lag modes send
    // 0x00 and then the whole frame, one byte longer, with LAG_ONE_WRONG XORing the last byte with
    // 0x55.
    if (echoing && mode != EchoMode::NORMAL && !event->frame.level1) {
      Bytes echoed = event->frame.raw;
      if (mode == EchoMode::GARBLED) {
        echoed[echoed.size() / 2] ^= 0x01;
      } else {
        echoed.insert(echoed.begin(), 0x00);
        echoed.pop_back();
        if (mode == EchoMode::LAG_ONE_WRONG) {
          echoed.push_back(static_cast<std::uint8_t>(event->frame.raw.back() ^ 0x55));
        } else {
          echoed.push_back(event->frame.raw.back());
        }
      }
      echo(echoed);
    } else if (echoing && mode != EchoMode::NORMAL) {
      echo(event->frame.raw);
    }
    // Handled at once; its answer leaves once the frame's last byte would have arrived.
    answers_after_ = LinePacer::arrival(arrival, i, rate);
    exchange_rate_ = rate;
    handle(event->frame);
    exchange_rate_ = 0;
    answers_after_ = LinePacer::TimePoint{};
    // An unplug fault closes the line; the rest of the buffer is dropped.
    if (line_.closed()) return;
  }
}

void Device::handle(const Frame& received) {
  if (received.level1) take_first_contact_break();
  Exchange x;
  x.request = received;
  std::optional<Fault> fault;
  Handler handler;
  Bytes held;
  std::function<void(const Frame&)> observer;
  const double now = revoziz::util::clock()->now();
  {
    std::lock_guard guard(mutex_);
    observer = request_observer_;
    // Bytes held back by an earlier exchange leave with this request, before its answer, even when
    // no one answers it.
    held.swap(held_);
    if (received.level1) {
      x.mcu = &profile_.main_mcu();
    } else {
      x.mcu = profile_.find(received.addr);
      // An MCU checks frames with its own CRC type; at first contact the computer does not
      // know it yet and uses the GD32 type, which every MCU here also accepts.
      x.request.crc_ok = x.mcu && (crc_matches(received, x.mcu->crc_type) || crc_matches(received, 0));
    }
    // Every request is recorded, even one the bus will ignore, so `wait_for_requests` counts them
    // all.
    requests_.push_back(x.request);
    changed_.notify_all();
    // Compares the computer's line rate with the main MCU's, for every address, since frames reach
    // the other MCUs through it.
    const bool rate_ok = line_.baudrate() == mcu_baudrate_locked(profile_.main);
    if (x.mcu && silent_.count(x.mcu->address)) x.mcu = nullptr;
    if (x.mcu && (starting_locked(profile_.main, now) || starting_locked(x.mcu->address, now))) x.mcu = nullptr;
    if (!x.mcu || !x.request.crc_ok || !rate_ok) {
      // Nobody at that address, a corrupt frame, or bytes at a rate the main MCU does not
      // listen at: the bus stays silent.
      x.mcu = nullptr;
    } else {
      // A fault is used up only by an exchange that gets an answer; ignored frames leave the queue
      // alone.
      if (!faults_.empty()) {
        fault = std::move(faults_.front());
        faults_.pop_front();
      }
      if (!received.level1) {
        auto it = handlers_.find(received.code);
        if (it != handlers_.end()) handler = it->second;
      }
    }
  }
  if (observer) observer(x.request);
  if (!held.empty()) write_all(held);
  if (!x.mcu) return;

  x.crc_type = x.mcu->crc_type;
  if (received.level1) {
    // An empty reply stands for the level-1 answer, so faults can still suppress or replace it;
    // its code is not encoded.
    x.reply = Reply{};
  } else if (handler) {
    x.reply = handler(*this, *x.mcu, received);
  } else {
    x.reply = Reply::nok();
  }
  if (fault && fault->before_encode) fault->before_encode(x);
  if (x.unplug) {
    close_line();
    return;
  }
  if (x.reply) {
    if (received.level1) {
      const auto& main = *x.mcu;
      // Bus version 4 answers with six bytes: the preamble, 0xFB, the main address and the CRC
      // type, then the bitwise complements of those two (address 0x01 gives 0xFE).
      if (profile_.bus_version == 4) {
        x.wire = {PREAMBLE, 0xFB, static_cast<std::uint8_t>(profile_.main),
                  static_cast<std::uint8_t>(main.crc_type),
                  static_cast<std::uint8_t>(~profile_.main & 0xFF),
                  static_cast<std::uint8_t>(~main.crc_type & 0xFF)};
      } else {
        // Otherwise the 0x0B byte and the nine-byte CPU query payload, followed by their 16-bit
        // CRC in the main MCU's CRC type, all after the preamble.
        Bytes covered{0x0B};
        const Bytes payload = cpu_query_payload(main, profile_.main);
        covered.insert(covered.end(), payload.begin(), payload.end());
        const Bytes crc = frame_crc16(main.crc_type, covered);
        x.wire = {PREAMBLE};
        x.wire.insert(x.wire.end(), covered.begin(), covered.end());
        x.wire.insert(x.wire.end(), crc.begin(), crc.end());
      }
    } else {
      x.wire = encode_frame(x.reply_addr, x.reply->code, x.reply->payload, x.crc_type);
    }
  }
  if (fault && fault->after_encode) fault->after_encode(x);
  if (x.unplug) {
    close_line();
    return;
  }
  // Stray bytes and pre-results go first, then the reply frame, then anything after it.
  Bytes out = x.before;
  out.insert(out.end(), x.wire.begin(), x.wire.end());
  out.insert(out.end(), x.after.begin(), x.after.end());
  // A held answer replaces any bytes still held from before.
  if (x.hold) {
    std::lock_guard guard(mutex_);
    held_ = std::move(out);
    return;
  }
  if (!out.empty()) write_all(out);
}

}  // namespace devsim
