// A simulated device on a pseudo-terminal pair, written from the device's side of the bus:
// it reads the computer's frames from the master side, answers as the MCUs of its profile do,
// and injects faults on request. The computer opens `path()` like any serial port.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tools/devsim/frame.hpp"
#include "tools/devsim/pacing.hpp"
#include "tools/devsim/profile.hpp"
#include "tools/devsim/pty_line.hpp"
#include "tools/devsim/ti_rom.hpp"

namespace devsim {

inline constexpr int DEFAULT_BAUDRATE = 115200;
inline constexpr std::uint16_t CODE_CPU_QUERY = 0x0001;
inline constexpr std::uint16_t CODE_PRE_RESULT = 0x00FD;
inline constexpr std::uint16_t CODE_FAIL = 0x00FE;
inline constexpr std::uint16_t CODE_NOK = 0x00FF;

struct Reply {
  std::uint16_t code = 0;
  Bytes payload;

  static Reply ok(std::uint16_t code, Bytes payload = {}) { return {code, std::move(payload)}; }
  static Reply nok() { return {CODE_NOK, {}}; }
  static Reply fail() { return {CODE_FAIL, {}}; }
};

// One request and what the device is about to send for it. Faults edit it.
struct Exchange {
  Frame request;
  const McuProfile* mcu = nullptr;  // the addressed MCU (the main MCU for the level-1 query)
  std::optional<Reply> reply;       // none: stay silent
  int reply_addr = 0;
  int crc_type = 0;
  Bytes before;  // written before the reply frame
  Bytes wire;    // the encoded reply frame (or level-1 answer)
  Bytes after;   // written after it
  bool hold = false;    // keep every byte back until `release_held` or the next request
  bool unplug = false;  // close the line instead of answering
};

// A change to one exchange: `before_encode` edits the reply, `after_encode` the bytes.
struct Fault {
  std::function<void(Exchange&)> before_encode;
  std::function<void(Exchange&)> after_encode;
};

namespace faults {
Fault no_reply();
Fault corrupt_crc();
Fault wrong_address(int addr);
Fault wrong_code();
// The reply's length byte replaced by `length` and nothing but `extra` after it (0, 252, 253),
// or for 0xFB the first four bytes of the reply's content.
Fault length_byte(std::uint8_t length);
Fault stray_bytes(Bytes bytes);
// `count` preamble bytes and no reply.
Fault ff_stream(std::size_t count);
Fault late_reply();
Fault unplug();
// A pre-result (mode, extra time in 100 ms) before the reply; `then_reply` false sends the
// pre-result alone.
Fault pre_result(int mode, int extra_time100ms, bool then_reply = true);
// `count` pre-results of mode 0 (each asking for `extra_time100ms` more), then the reply: a
// device that keeps asking for more time.
Fault pre_result_chain(std::size_t count, int extra_time100ms);
// These bytes in place of the reply.
Fault raw(Bytes bytes);
// A reply of this code and payload in place of the handler's.
Fault replace_reply(Reply reply);
// Both faults on one exchange, `first` applied first.
Fault combine(Fault first, Fault second);
}  // namespace faults

// How an echoing line echoes a command frame.
enum class EchoMode {
  NORMAL,         // every byte as it arrives
  LAG_ONE,        // one stray byte, then the frame: the echo lags one byte
  LAG_ONE_WRONG,  // as LAG_ONE, but the last echoed byte differs
  GARBLED,        // one byte in the middle differs
};

class Device;
// Answers one command; none means silence. Runs on the device's thread.
using Handler = std::function<std::optional<Reply>(Device&, const McuProfile&, const Frame&)>;

class Device {
 public:
  explicit Device(Profile profile);
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // The slave side of the pseudo-terminal; open it as the serial port.
  const std::string& path() const { return line_.path(); }
  const Profile& profile() const { return profile_; }

  void start();
  void stop();

  // The handler of one command code (CPUQuery has one from the start; unknown codes get NOK).
  void on(std::uint16_t code, Handler handler);
  // Faults for the next exchanges, one each, in order.
  void inject(Fault fault, std::size_t times = 1);
  std::size_t pending_faults() const;
  void set_echo_mode(EchoMode mode);

  // The baud rate that the computer set on the line.
  int baudrate() const;
  // The rate at which an MCU listens (115200 until it learns another). Frames reach the MCUs
  // through the main MCU, so a line at another rate than the main MCU's carries nothing.
  int mcu_baudrate(int addr) const;
  void set_mcu_baudrate(int addr, int rate);
  // Whether the MCU at an address, as it is now, returns to the default rate on a line break
  // (booted firmware does, a bootloader does not). A level-1 query that arrives at 115200
  // while the main MCU listens elsewhere stands for the break of a host's first contact,
  // which a pseudo-terminal cannot carry. Without a rule no MCU follows a break.
  void on_line_break(std::function<bool(int addr)> follows);
  // Bytes the device sends on its own.
  void send(ByteView bytes);
  void send_frame(int addr, std::uint16_t code, ByteView payload, int crc_type);
  // Sends what a late-reply fault held back.
  void release_held();
  // Closes the line as an unplugged adapter does.
  void unplug();
  // Stops (or resumes) reading what the computer sends, as a hung adapter does.
  void stall(bool stalled = true) { line_.set_stalled(stalled); }
  // An MCU that answers nothing, as a dead or hung one; false brings it back.
  void set_silent(int addr, bool silent = true);
  bool silent(int addr) const;
  // An MCU still starting after a reset answers nothing for `seconds` of the injectable clock
  // from now; while the main MCU starts, nothing on the line is answered.
  void set_starting(int addr, double seconds);
  bool starting(int addr) const;
  // Paced: a frame is handled once its last byte would have arrived at the main MCU's rate,
  // and replies leave no faster than the rate at which their request came.
  void set_paced(bool paced = true) { pacer_.set_enabled(paced); }
  std::uint64_t bytes_received() const { return pacer_.bytes_received(); }
  // Whether the device has read and handled every byte the computer sent: a request it left
  // unanswered is then the last one the computer waits for.
  bool drained() const { return line_.drained(); }
  std::uint64_t bytes_sent() const { return pacer_.bytes_sent(); }

  // Runs for each request as it arrives, on the device's thread, before it is answered.
  void on_request(std::function<void(const Frame&)> observer);
  // Every request received so far (commands and level-1 queries).
  std::vector<Frame> requests() const;
  // Waits in real time until at least `count` requests arrived; false after `seconds`.
  bool wait_for_requests(std::size_t count, double seconds = 20.0) const;
  void clear_requests();

  // The CC2538 ROM bootloader that the line can be handed over to.
  TiRom& ti_rom() { return ti_rom_; }
  // From the next byte on, the line speaks the ROM bootloader's protocol; after its RESET or
  // RUN, `back` runs and the bus answers again. For handlers, on the device thread.
  void hand_over_to_ti_rom(std::function<void()> back);
  bool in_ti_rom() const { return ti_rom_active_; }

  // The CPUQuery reply payload of an MCU.
  static Bytes cpu_query_payload(const McuProfile& mcu, int main_addr);

 private:
  void read(ByteView bytes);
  void handle(const Frame& request);
  // A level-1 query at 115200 while the main MCU listens elsewhere: the host's break.
  void take_first_contact_break();
  void echo(ByteView bytes);
  void write_all(ByteView bytes);
  void close_line();
  // `mcu_baudrate` with the mutex held.
  int mcu_baudrate_locked(int addr) const;
  // `starting` with the mutex held, at `now`.
  bool starting_locked(int addr, double now) const;

  Profile profile_;
  PtyLine line_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<std::uint16_t, Handler> handlers_;
  std::map<int, int> mcu_rates_;
  std::function<bool(int)> follows_break_;
  std::function<void(const Frame&)> request_observer_;
  std::deque<Fault> faults_;
  std::vector<Frame> requests_;
  EchoMode echo_mode_ = EchoMode::NORMAL;
  Bytes held_;

  FrameReader reader_;
  std::set<int> silent_;
  // By address: when the MCU has started (injectable clock).
  std::map<int, double> started_at_;
  LinePacer pacer_;
  // The rate of the exchange being answered (0 between exchanges): a reply leaves at the rate
  // its request came at, even when the request changed the rate.
  std::atomic<int> exchange_rate_ = 0;
  // When the request being answered has wholly arrived (none between exchanges): its answer
  // leaves no earlier.
  std::atomic<LinePacer::TimePoint> answers_after_{};

  TiRom ti_rom_;
  std::atomic<bool> ti_rom_active_ = false;
  std::function<void()> ti_rom_back_;  // device thread only
};

}  // namespace devsim
