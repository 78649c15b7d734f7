// The TI chips' rows of flash_write, on the paced simulator: a CC2538 written through its TI ROM
// serial bootloader at 115200 (128 KiB, handed over from the bus and back), and a CC2541 written
// over Hestbus4 at the negotiated rate in 128-byte blocks (252 KiB past its bootloader).
//
// Framing limits, from the bytes one packet costs on a line that carries one exchange at a time:
// the CC2538's 252 data bytes need DOWNLOAD, SEND_DATA and after each the GET_STATUS that the
// protocol offers as its only outcome, every packet acknowledged, the status replies too; the
// CC2541's 128 bytes need one command frame and its reply.
//
// Beyond the framing, every exchange pays two pseudo-terminal hops and the wake-ups of the
// simulator's thread and the driver's two: a few hundred microseconds that these short exchanges
// (6 ms for a CC2541 block at 230400) feel far more than the GD32's 4 KiB packets. Compare their
// rows in a Release build on a machine that is not saturated.
#include "bench/flash_write_ti.hpp"

#include "bench/flash_write_rows.hpp"
#include "revoziz/comm/tibus/commands.hpp"
#include "revoziz/flashing/procedure/cc2538.hpp"
#include "revoziz/flashing/procedure/cc2541.hpp"
#include "revoziz/gen/nurvbus3c/guard_values.hpp"
#include "tests/revoziz/flashing/procedure/gd32_images.hpp"
#include "tests/revoziz/flashing/procedure/pty_communicator.hpp"
#include "tests/revoziz/temp_folder.hpp"
#include "tools/devsim/mcu.hpp"

namespace bench {

namespace {

namespace fp = revoziz::flashing::procedure;
namespace nb = revoziz::gen::nurvbus3c;
namespace ti = revoziz::comm::tibus;
using revoziz::Bytes;

// Data that no packet of either chip finds blank; `data` bytes of it, then erased flash.
Bytes patterned(std::size_t size, std::size_t data, std::uint8_t seed) {
  Bytes image(size, 0xFF);
  for (std::size_t i = 0; i < data && i < size; ++i) {
    image[i] = static_cast<std::uint8_t>(i * 7 + seed + (i >> 9));
  }
  return image;
}

std::size_t cc2541_bootloader() {
  return static_cast<std::size_t>(*fp::lookup_mcu(nb::CPU_QUERY_CPUID_CC2541).size_bl_total);
}

std::size_t ti_packet_overhead() {
  const std::size_t ack = ti::ACK.size();
  const std::size_t status = ti::encode_packet(ti::build_payload(ti::commands::GET_STATUS, {})).size() + ack +
                             ti::encode_packet(Bytes{static_cast<std::uint8_t>(ti::Status::SUCCESS)}).size() + ack;
  const std::size_t download =
      ti::encode_packet(ti::build_payload(ti::commands::DOWNLOAD, std::vector<std::int64_t>{0, 0})).size() + ack;
  const std::size_t send_data =
      ti::encode_packet(ti::build_payload(ti::commands::SEND_DATA, Bytes(fp::CC2538_PACKET, 0))).size() -
      fp::CC2538_PACKET + ack;
  return download + status + send_data + status;
}

struct Run {
  double body = 0, whole = 0;
  int rate = 0;
  std::uint64_t received = 0, sent = 0;
};

void add(RowRuns& row, int& rate, const Run& run) {
  row.bodies.push_back(run.body);
  row.wholes.push_back(run.whole);
  row.received = run.received;
  row.sent = run.sent;
  rate = run.rate;
}

// A paced device whose main MCU (address 1) is of `cpu_type`, in firmware 2 with the factory's
// production data.
struct Bench {
  devsim::Device device;
  devsim::McuSide side;

  explicit Bench(int cpu_type)
      : device([cpu_type] {
          devsim::Profile profile;
          profile.bus_version = 4;
          profile.main = 1;
          devsim::McuProfile mcu;
          mcu.flags = 0x20;
          mcu.cpu_type = cpu_type;
          profile.mcus = {mcu};
          return profile;
        }()),
        side(device, GUARDS) {
    side.edit(1, [](devsim::McuData& d) {
      d.version1 = devsim::Version{716, 1, 2, 0, 0};
      d.production_data[0] = revoziz::testing::factory_record();
    });
    device.set_paced(true);
    device.start();
  }
  ~Bench() { device.stop(); }

  // Writes with `procedure`; `rate_of_first` counts the BODY increments that carry data.
  template <class Write>
  Run write(std::size_t image_size, std::size_t counted, Write&& procedure) {
    auto comm = revoziz::testing::pty_communicator(device.path());
    BodyTimer timer;
    FlashClock::time_point start, end;
    Run r;
    comm.communicate([&](revoziz::comm::nurvbus::Session& s) {
      start = FlashClock::now();
      r.rate = procedure(timer, s);
      end = FlashClock::now();
    });
    const double line = r.rate / 10.0;
    r.body = timer.rate_of_first(counted) / line;
    r.whole = static_cast<double>(image_size) / seconds_between(start, end) / line;
    r.received = device.bytes_received();
    r.sent = device.bytes_sent();
    return r;
  }
};

Run cc2538(const Bytes& image, std::size_t data) {
  revoziz::testing::TempFolder folder;
  fp::configure_production_data_folder(folder.path());
  Bench bench(nb::CPU_QUERY_CPUID_CC2538_NF11);
  bench.side.edit(1, [&](devsim::McuData& d) {
    d.image_versions[devsim::ti_rom_crc32(image)] = devsim::Version{716, 1, 3, 0, 0};
  });
  const std::size_t counted = (data + fp::CC2538_PACKET - 1) / fp::CC2538_PACKET;
  Run r = bench.write(image.size(), counted, [&](BodyTimer& timer, revoziz::comm::nurvbus::Session& s) {
    fp::cc2538_nonnative(timer, s, image);
    return ti::BAUDRATE;
  });
  fp::configure_production_data_folder(std::nullopt);
  return r;
}

Run cc2541(const Bytes& image, std::size_t data) {
  Bench bench(nb::CPU_QUERY_CPUID_CC2541);
  const std::size_t counted = (data + fp::CC2541_BLOCK - 1) / fp::CC2541_BLOCK;
  return bench.write(image.size() - cc2541_bootloader(), counted,
                     [&](BodyTimer& timer, revoziz::comm::nurvbus::Session& s) {
                       fp::cc2541(timer, s, image);
                       return s.driver().baudrate();
                     });
}

}  // namespace

void ti_rows(bool quick, int runs) {
  constexpr std::size_t CC2538_IMAGE = 128 * 1024;
  constexpr std::size_t CC2541_IMAGE = 256 * 1024;
  // Quick: a few packets of data; the CC2538's image still spans the flash up to its CCA.
  const std::size_t cc2538_data = quick ? 16 * fp::CC2538_PACKET : fp::CC2538_CCA_OFFSET;
  Bytes cc2538_image = patterned(CC2538_IMAGE, cc2538_data, 3);
  const Bytes cca{0xF3, 0xFF, 0xFF, 0xEF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20, 0x00};
  std::copy(cca.begin(), cca.end(), cc2538_image.begin() + fp::CC2538_CCA_OFFSET);
  const std::size_t cc2541_data = quick ? 32 * fp::CC2541_BLOCK : CC2541_IMAGE - cc2541_bootloader();
  const Bytes cc2541_image = patterned(CC2541_IMAGE, cc2541_bootloader() + cc2541_data, 5);

  RowRuns rom, ble;
  int rom_rate = 0, ble_rate = 0;
  for (int i = 0; i < runs; ++i) {
    add(rom, rom_rate, cc2538(cc2538_image, cc2538_data));
    add(ble, ble_rate, cc2541(cc2541_image, cc2541_data));
  }
  print_row("CC2538 TI ROM", rom_rate, cc2538_image.size(), rom, framing_limit(fp::CC2538_PACKET, ti_packet_overhead()));
  print_row("CC2541 Hestbus4", ble_rate, cc2541_image.size() - cc2541_bootloader(), ble,
            framing_limit(fp::CC2541_BLOCK, frame_overhead(0x0220, 2, 0, fp::CC2541_BLOCK)));
}

}  // namespace bench
