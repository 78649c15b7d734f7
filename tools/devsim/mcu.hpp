// The MCU side of a simulated device: operating modes with their guard checks, reboots,
// the bootloader, baud-rate changes, interfaces with MCUs behind them, the I/O-board chain,
// versions, flash, settings blocks, production data, digests, memory maps and the I/O-board
// CPUs' hardware-configuration ids. It registers
// one handler per command code on a `Device`; tests configure it and read back what it saw.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "tools/devsim/device.hpp"
#include "tools/devsim/esp32_ota.hpp"
#include "tools/devsim/ext_flash.hpp"
#include "tools/devsim/flash.hpp"
#include "tools/devsim/version.hpp"

namespace devsim {

// The four guard values the firmware checks (dummy values in tests).
struct Guards {
  std::uint32_t op_mode = 0;
  std::uint32_t op_mode_safe = 0;
  std::uint32_t debug_mode = 0;
  std::uint32_t erase_flash_log = 0;
};

// One interface behind an MCU, as InterfaceQuery and InterfaceQueryHB4 describe it.
struct InterfaceInfo {
  int num_cpus = 0;
  int min_cpu_addr = 0;
  int crc_type = 0;
  int rx_packet_max_len = 512;
  int tx_packet_max_len = 512;
};

// How an MCU goes through a reset that a mode change or EnterBootloader causes.
enum class RebootStyle {
  ANNOUNCE_THEN_REPLY,  // pre-result mode 6, then the reply
  ANNOUNCE_ONLY,        // pre-result mode 1 and nothing else
  SILENT,               // a plain reply, no announcement
};

// What one MCU holds and how it behaves.
struct McuData {
  int op_mode = 0;
  bool in_bootloader = false;
  // The packet_max_len that CPUQuery reports while the MCU runs its bootloader; none: the
  // profile's, as in its firmware.
  std::optional<int> bootloader_packet_max_len;
  int dmode = 0;
  std::optional<int> reported_mode;  // forced GetNurvbusOpMode answer
  RebootStyle reboot_style = RebootStyle::ANNOUNCE_THEN_REPLY;
  // Exchanges after each reset that get a garbled answer, as from firmware still starting.
  int boot_noise = 0;
  // Milliseconds of the injectable clock after each reset in which the MCU answers nothing, as
  // firmware still starting (`Device::set_starting`); the main MCU's silence takes the line.
  int boot_ms = 0;
  std::vector<InterfaceInfo> interfaces;
  std::optional<Version> version1;
  std::optional<Version> version2;
  std::uint32_t flash_base = 0;
  Bytes flash;
  std::map<int, Bytes> settings;
  std::map<int, Bytes> plugin_settings;
  std::map<int, Bytes> production_data;
  std::map<std::uint16_t, Bytes> digests;
  std::optional<Bytes> blob_info;  // ZvTxMbDbBlobInfoGetIdx reply payload for blob 0
  // A display board's external flash (ext_flash.hpp); its asset marker then decides the blob's identity.
  std::optional<ExtFlash> ext_flash;
  std::optional<std::vector<int>> plugin_mcus;
  // QueryPluginHeader of area 0: flags (bit 0: valid) and the header bytes.
  std::optional<std::pair<int, Bytes>> plugin_header;
  // QueryPluginSupport reply payloads by area; an area without one is answered NOK.
  std::map<int, Bytes> plugin_support;
  // The MCU does not answer SetNurvbusOpMode(FORWARDING), so nothing behind it can be selected.
  bool refuses_forwarding = false;
  // The next this many SetNurvbusOpMode(RESET) requests are answered NOK and not carried out.
  int refused_resets = 0;
  Bytes input_map;
  // FakeInput writes as accepted: (time to use, address, bytes); the MCU takes them only in
  // debug mode ALLOW_FAKE (1).
  std::vector<std::tuple<int, int, Bytes>> fake_inputs;
  // File systems that EraseFlashLogFS was asked to format, in order.
  std::vector<int> flash_log_erasures;
  Bytes debug_map;
  bool debug_reads_nok = false;  // ReadDebugData and ReadPluginDebugData answer NOK
  std::set<int> refused_blocks;  // settings-block writes answered with status 1
  // Settings-block writes answered with that status (of both interfaces, like refused_blocks).
  std::map<int, int> block_status;
  // What EraseAllSettingsBlocks (0x0313) leaves in each table; it counts in settings_erasures.
  std::map<int, Bytes> settings_defaults;
  std::map<int, Bytes> plugin_settings_defaults;
  int settings_erasures = 0;
  // The hardware-configuration id of an I/O-board CPU (GetHwConfigIdentifier); none: NOK.
  std::optional<int> hw_config_id;
  // A CC2538's firmware identities by the CRC-32 of its whole TI flash: after the ROM's reset
  // the firmware reports the one of what it holds (none: no version). Empty: unchanged.
  std::map<std::uint32_t, Version> image_versions;
  // An ESP32-C3's over-the-air update and the identities of the images it may boot (esp32_ota.hpp).
  Esp32Ota esp32_ota;
  // Flash laid out by the catalogue entry of the MCU's type (flash.hpp): the bootloader takes
  // write commands, and every reset boots by what the flash holds.
  bool flash_model = false;
  std::vector<FlashWrite> write_log;
  WriteFaults write_faults;
  int write_commands = 0;  // write commands the bootloader took
  int bad_replies_given = 0;
  // The product family a flash-model MCU's booted firmware also reports in GetVersion2 with the
  // headers' identity (a family letter's code); none: GetVersion2 answers NOK.
  std::optional<int> flash_family;
  // Digests the MCU reports once firmware written to it has booted (a firmware of another
  // settings layout); empty: the digests stay.
  std::map<std::uint16_t, Bytes> digests_after_write;
};

class McuSide {
 public:
  McuSide(Device& device, Guards guards);
  McuSide(const McuSide&) = delete;
  McuSide& operator=(const McuSide&) = delete;

  // Edits an MCU's data under the lock.
  template <class Edit>
  void edit(int addr, Edit&& change) {
    std::lock_guard guard(mutex_);
    change(mcus_[addr]);
  }
  McuData data(int addr) const;

  // Boards of the I/O chain that answers DetectCpus at address 253: the MCUs at 1 to `boards`.
  void set_ioboard_chain(int boards);
  // Whether a chain board loses its address when it resets: it answers nothing at its address
  // until the next DetectCpus gives it one again.
  void set_ioboard_addresses_lost_at_reset(bool lost = true);
  // Rates SetBusSpeed accepts (others FAIL).
  void set_accepted_rates(std::set<int> rates);

  // Accepted mode changes: (address, mode, the line's baud rate when it arrived).
  struct ModeChange {
    int addr;
    int mode;
    int baudrate;
  };
  std::vector<ModeChange> mode_changes() const;
  // (address, length) of every memory-map read and debug-page index read.
  std::vector<std::pair<int, int>> memmap_reads() const;
  std::vector<int> debug_page_reads() const;
  // Settings blocks as written: (index, bytes).
  std::vector<std::pair<int, Bytes>> settings_writes() const;
  // The writing MCU's operating mode at each of those writes, in the same order.
  std::vector<int> settings_write_modes() const;
  // EraseAllSettingsBlocks taken: (address, the MCU's operating mode then).
  std::vector<std::pair<int, int>> settings_erasures() const;

  // Starts an MCU with a flash model as after power-on: it boots by what its flash holds.
  void power_on(int addr);

 private:
  void install();
  // The ESP32-C3's over-the-air update (esp32_ota.cpp).
  void install_esp32_ota();
  // QueryPluginSupport (tools/devsim/mcu_plugin.cpp).
  void install_plugin_support();
  // The write commands of flash_commands.cpp.
  void install_flash();
  // The CC2541's block write (cc254x.cpp).
  void install_cc254x();
  // The display board's external flash and the blob identity (ext_flash.cpp).
  void install_ext_flash();
  // Called with the lock held after a reset of an MCU with a flash model.
  void boot_from_flash(Device& device, const McuProfile& mcu, McuData& data, bool to_bootloader);
  // A CC2538's firmware starting after its ROM's reset (cc2538.cpp): at the default rate,
  // out of its bootloader, with production data blank when the ROM erased since `erases`.
  void back_from_ti_rom(Device& device, int addr, std::size_t erases);
  std::optional<Reply> reset_reply(Device& device, const McuProfile& mcu, McuData& data,
                                   std::uint16_t code, bool to_bootloader);

  Device& device_;
  Guards guards_;
  mutable std::mutex mutex_;
  std::map<int, McuData> mcus_;
  int ioboard_boards_ = 0;
  bool ioboard_addresses_lost_ = false;
  std::set<int> unaddressed_;  // chain boards waiting for DetectCpus
  std::set<int> accepted_rates_{115200, 230400};
  std::vector<ModeChange> mode_changes_;
  std::vector<std::pair<int, int>> memmap_reads_;
  std::vector<int> debug_page_reads_;
  std::vector<std::pair<int, Bytes>> settings_writes_;
  std::vector<int> settings_write_modes_;
  std::vector<std::pair<int, int>> settings_erasures_;
};

}  // namespace devsim
