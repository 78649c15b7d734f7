// The TI bootloader's packet layer over arbitrary bytes: reply fields either unpack to values
// that pack back to the same bytes or fail with a bad reply; command payloads are built or
// refused with an argument error; the simulated bootloader takes any byte stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "revoziz/comm/tibus/commands.hpp"
#include "revoziz/exceptions.hpp"
#include "tools/devsim/ti_rom.hpp"

using namespace revoziz;
using namespace revoziz::comm::tibus;

namespace {

void check_unpack(std::string_view letters, ByteView data) {
  try {
    const auto values = unpack_fields(letters, data);
    if (values.size() != letters.size()) std::abort();
    Bytes packed;
    for (std::size_t i = 0; i < values.size(); ++i) {
      const int width = letters[i] == 'L' ? 4 : 1;
      for (int k = width - 1; k >= 0; --k) packed.push_back(static_cast<std::uint8_t>(values[i] >> (8 * k)));
    }
    if (packed != Bytes(data.begin(), data.end())) std::abort();
  } catch (const GotBadReply&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView input(data, size);
  for (std::string_view letters : {"", "B", "L", "LB", "LL", "LLB"}) check_unpack(letters, input);

  if (size > 0) {
    const auto& cmd = commands::ALL[data[0] % commands::ALL.size()];
    const ByteView rest = input.subspan(1);
    try {
      CmdArgs args;
      if (cmd.args == FORMAT_BIN) {
        args = Bytes(rest.begin(), rest.end());
      } else {
        std::vector<std::int64_t> values;
        for (std::size_t i = 0; i + 5 <= rest.size(); i += 5) {
          std::int64_t v = 0;
          for (std::size_t k = 0; k < 5; ++k) v = (v << 8) | rest[i + k];
          values.push_back(v);
        }
        args = values;
      }
      const Bytes packet = encode_packet(build_payload(cmd, args));
      if (packet.size() < 3 || packet[0] != packet.size() || packet[2] != cmd.code) std::abort();
    } catch (const builtin::ValueError&) {
    } catch (const builtin::TypeError&) {
    }
  }

  devsim::TiRomConfig config;
  config.flash_size = 8192;
  devsim::TiRom rom([](ByteView) {}, config);
  const std::uint8_t sync[] = {0x55, 0x55};
  rom.receive(sync);
  for (ByteView rest = input; !rest.empty();) rest = rest.subspan(rom.receive(rest));
  if (rom.flash().size() != config.flash_size) std::abort();
  return 0;
}
