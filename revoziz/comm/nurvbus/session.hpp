// One live exchange with one device over the bus: the command interface (every command goes
// through the messenger inside the retry loop), the handshakes that find and describe MCUs,
// the choice of the target MCU with forwarding, the enumeration of MCUs behind the main MCU,
// baud-rate negotiation, operating and debug modes, reboots, and the device operations.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "revoziz/comm/base_communicator.hpp"
#include "revoziz/comm/nurvbus/messenger.hpp"
#include "revoziz/comm/nurvbus/state.hpp"
#include "revoziz/comm/serial_driver.hpp"
#include "revoziz/gen/nurvbus3c/directory.hpp"
#include "revoziz/fw/headers.hpp"
#include "revoziz/fw/modes.hpp"
#include "revoziz/habi/general_header.hpp"
#include "revoziz/fw/payload.hpp"
#include "revoziz/fw/memory_space.hpp"
#include "revoziz/id/software_info.hpp"
#include "revoziz/pd/meta/domain.hpp"
#include "revoziz/specs.hpp"

namespace revoziz::comm::nurvbus {

// What a session owns besides its messenger: a driver and a volatile state that it made
// itself (borrowed ones stay with the caller).
struct SessionResources {
  std::unique_ptr<SerialDriver> driver;
  std::unique_ptr<VolatileCommState> vstate;
};

using pd::meta::InterfaceID;

// A settings block to write: its index, its bytes, whether it carries a type UUID (a
// version-3 block), its mask (empty: no mask) and its safe flag.
struct SettingsBlock {
  int index = 0;
  Bytes data;
  bool has_key = false;
  Bytes mask;
  bool safe = false;
};

// One settings-block write: the block, the bytes sent (none when nothing was sent) and the
// device's status code (0 is success).
struct SettingsWrite {
  SettingsBlock block;
  Bytes sent;
  int result = 0;
};

// The start value and final XOR of the legacy safety CRC.
struct SafetyCrcParams {
  std::uint16_t init = 0;
  std::uint16_t xor_out = 0;
};

// Deployment configuration of the legacy safety CRC used when a caller gives none (unset:
// a partly masked legacy block cannot be written without the caller's values).
void configure_default_safety_crc(std::optional<SafetyCrcParams> params);
std::optional<SafetyCrcParams> configured_default_safety_crc();

class Session : public BaseSession {
 public:
  using ResponsePtr = gen::nurvbus3c::ResponsePtr;
  using CPUQueryPtr = std::shared_ptr<const gen::nurvbus3c::CPUQueryResponse>;

  // A session over `msngr` (borrowed unless `owned_msngr` holds it).
  Session(Messenger& msngr, std::unique_ptr<Messenger> owned_msngr = {},
          SessionResources owned = {});
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The command interface; its sender is `_loop_cmd`.
  const gen::nurvbus3c::CommandDirectory send;

  Messenger& msngr() const { return *msngr_; }
  const CombinedCommState& state() const { return msngr_->state(); }
  VolatileCommState& vstate() const { return state().volatile_state(); }
  PersistentCommState& pstate() const { return state().persistent(); }
  SerialDriver& driver() const { return msngr_->driver(); }

  // One command through the messenger inside the retry loop (n_attempts none or 0: the
  // persistent count). An announced reboot reconnects and handshakes again, then passes on.
  ResponsePtr _loop_cmd(const gen::nurvbus3c::BaseNurvbusCommand& cmd,
                        std::optional<std::int64_t> dst_addr = {},
                        std::optional<double> timeout = {},
                        std::optional<std::int64_t> n_attempts = {},
                        std::optional<gen::nurvbus3c::ResponseToLogLevel> resp_loglvl = {});

  // Handshake with the target MCU (level 1 while the target or the main MCU is unknown).
  CPUQueryPtr query_mcu(std::optional<double> timeout = {}, bool force_level1 = false,
                        bool rebooted = false);
  CPUQueryPtr _special_query(bool first_contact);
  CPUQueryPtr _aggressive_handshake(double overall_timeout);

  void set_target_mcu(int new_addr);
  void negotiate_baudrate(std::optional<int> desired_baudrate = {});
  void update_interface_states(std::optional<int> specific_interface = {});
  // The boards of an I/O-board chain, counted with DetectCpus at 253: every board passes it on
  // and takes the next address. Boards take their addresses again after a reset, so this is
  // repeated then. GotNoReply "I/O board did not answer." when the chain counts no board.
  void enumerate_ioboards(std::optional<double> timeout = {});
  bool is_in_bootloader(bool force_query = true);
  void enter_bootloader();
  bool set_operating_mode(fw::OpMode target, std::optional<std::uint32_t> password = {},
                          std::optional<double> timeout = {});
  bool set_debug_mode(fw::DebugMode mode, std::optional<std::uint32_t> password = {});
  // expected false: nothing; true: handshake again at level 1; none: read the mode first.
  void _treat_spontaneous_reset(std::optional<bool> expected);
  // After a reset of the target: follow it to the default rate when it holds the line,
  // handshake again, then regain the rate the session had before.
  void regain_contact_after_reset(int rate_before);
  // Whether a reset of the current target restarts what holds the line: the main MCU, or any
  // MCU of a device reached from inside. An MCU behind the main one restarts with the port and
  // the line's rate left as they were.
  bool target_reset_resets_line();
  // From now on a reset of the device ends the exchange: no reconnection, handshake or rate
  // negotiation follows it (the session is closing).
  void end_contact_at_reset() { contact_ends_at_reset_ = true; }

  // Device operations of the target MCU.
  // `n_attempts` bounds each version read until the MCU answers (none: the session's count);
  // the reads after an answer take the session's count.
  id::SoftwareInfo get_fw_version(std::optional<std::int64_t> n_attempts = {});
  id::SoftwareInfo get_blob_version(int index = 0,
                                    std::optional<gen::nurvbus3c::ResponseToLogLevel> resp_loglvl = {});
  std::optional<id::KVID> get_blob_kvid();
  std::set<int> get_plugin_mcus();
  std::optional<habi::GeneralHeader> get_habi_header(int area = 0, int length = 74);
  std::optional<id::KVID> get_plugin_kvid();
  // FIRMWARE, HABI_PLUGIN (none without a valid plug-in) and ASSETS; a value error otherwise.
  std::optional<id::SoftwareInfo> get_swinfo(fw::PayloadType payload_type);
  // The digest of one kind; a lookup error for a kind that no command reads.
  std::string get_compat_id(fw::InterpretiveCompatType compat_type);
  Bytes read_memory_space(const fw::MemorySpace& space);
  // Exactly `length` bytes of the target's flash (MemoryRead); GotBadReply for a short read.
  Bytes read_flash(std::uint64_t addr, std::int64_t length);
  // The bootloader header at the start of the target's flash: what the flash itself says the
  // MCU holds, readable in the bootloader too. InvalidFormatError without one.
  fw::BootloaderHeader read_bootloader_header();
  // 40 upper-case hex digits of the digest that this nullary command reads.
  std::string get_sha1(std::uint16_t command_code);
  SettingsWrite write_settingsblock(InterfaceID interface, const SettingsBlock& block,
                                    std::optional<SafetyCrcParams> safety_crc = {});
  // One write per block in order, ending with the first one that the device refuses.
  std::vector<SettingsWrite> write_settings(InterfaceID interface,
                                            const std::vector<SettingsBlock>& blocks,
                                            std::optional<SafetyCrcParams> safety_crc = {});
  Bytes read_settings(InterfaceID interface, int index);
  Bytes read_production_data(int index = 0);
  int write_production_data(const Bytes& data, int index = 0,
                            std::optional<bool> spontaneous_reset = {});
  Bytes read_memmap(InterfaceID interface, std::int64_t address, std::int64_t length);
  void write_inputmap(std::int64_t address, const Bytes& data, int time_to_use = 3600);
  void erase_flash_log();

 private:
  CPUQueryPtr level1_answer(bool first_contact, std::optional<double> timeout);
  fw::OpMode read_mode_mapped(std::optional<double> timeout, std::optional<int>& reported);
  Bytes read_debug_pages(std::int64_t address, std::int64_t length);
  id::SoftwareInfo fw_version_from_flash();
  // The catalogue entry of the target's type, asked first when the type is not known yet.
  const specs::MCUType& target_flash_layout();

  SessionResources owned_;
  std::unique_ptr<Messenger> owned_msngr_;
  Messenger* msngr_;
  bool contact_ends_at_reset_ = false;
};

// The printed name of an operating mode ("CONFIG"), or its number.
std::string op_mode_name(fw::OpMode mode);

}  // namespace revoziz::comm::nurvbus
