// Fuzz target: the host side of the TI ROM bootloader (synchronisation, receive_packet,
// get_status, crc32, memory_read, get_chip_id) over a pseudo-terminal whose far end answers
// each write of the computer with the next piece of the input. Whatever comes back, a command
// returns or fails with one of the library's error kinds.
//
// The input is a list of answers: a count byte, then that many bytes.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "fuzz/input_cursor.hpp"
#include "revoziz/comm/tibus/session.hpp"
#include "revoziz/exceptions.hpp"
#include "revoziz/util/clock.hpp"
#include "tools/devsim/pty_line.hpp"

namespace {

using revoziz::Bytes;

// The far end: each chunk of bytes from the computer is answered with the next answer.
class AnsweringLine {
 public:
  AnsweringLine() {
    line_.start([this](revoziz::ByteView) { answer(); }, devsim::PtyLine::OnReadError::WAIT);
  }
  const std::string& path() const { return line_.path(); }
  revoziz::fuzz::InputCursor& input() { return input_; }

 private:
  void answer() {
    const auto count = input_.byte();
    if (!count) return;
    const Bytes out = input_.take(*count);
    if (!out.empty()) line_.write_all(out);
  }

  revoziz::fuzz::InputCursor input_;
  devsim::PtyLine line_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace tb = revoziz::comm::tibus;
  // Silence costs little real time; an answer late under load is only another input.
  static revoziz::util::ScopedClock clock(std::make_shared<revoziz::util::ManualClock>(0.02));
  static AnsweringLine line;
  static std::unique_ptr<revoziz::comm::SerialDriver> driver = [] {
    revoziz::comm::SerialDriver::Options options;
    options.lister = std::make_shared<revoziz::comm::FixedPortLister>(std::vector<revoziz::comm::PortInfo>{});
    return std::make_unique<revoziz::comm::SerialDriver>(line.path(), options);
  }();
  if (size > 1024) return 0;
  driver->reset_input_buffer();
  line.input().reset(data, size);
  tb::Session::Options options;
  options.driver = driver.get();
  std::unique_ptr<tb::Session> session;
  try {
    session = std::make_unique<tb::Session>(line.path(), options);
  } catch (const revoziz::Error&) {
    return 0;
  }
  const std::function<void()> commands[] = {
      [&] { (void)session->get_status(); },
      [&] { (void)session->get_chip_id(); },
      [&] { (void)session->crc32(0x00200000, 0x1000); },
      [&] { (void)session->memory_read(0x00200000, 4); },
      [&] { (void)session->memory_read(0x00200010, 1); },
      [&] { (void)session->receive_packet(); },
      [&] { session->ping(); },
  };
  for (const auto& command : commands) {
    if (line.input().exhausted()) break;
    try {
      command();
    } catch (const revoziz::Error&) {
    }
  }
  return 0;
}
