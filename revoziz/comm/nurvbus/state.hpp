// What the program learns about a device on the bus: lasting facts (ink, owned by the
// communicator) and per-session notes (pencil). The time-outs, attempts and pauses of the
// whole bus stack are in timing.hpp.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "revoziz/comm/nurvbus/timing.hpp"
#include "revoziz/fw/modes.hpp"
#include "revoziz/gen/nurvbus3c/catalogue.hpp"
#include "revoziz/specs.hpp"

namespace revoziz::comm::nurvbus {

inline constexpr double DEFAULT_TIMEOUT_CONNECTED = 0.3;
inline constexpr double DEFAULT_TIMEOUT_UNCONNECTED = specs::MAX_TIMEOUT;
inline constexpr int DEFAULT_NUMBER_OF_ATTEMPTS = 3;
inline constexpr int DEFAULT_CRC_TYPE = 0;
inline constexpr int PLACEHOLDER_MCU = -1;

// The action performed when a session ends.
enum class OnExit : int { NONE = 0, DEFUSE = 1, RESET = 2 };

struct VolatileMCUState {
  bool in_bootloader = false;
  fw::OpMode op_mode = fw::OpMode::IDLE;
  fw::DebugMode dmode = fw::DebugMode::INIT;

  // Takes a CPUQuery answer (of a level-1 query when `level` is 1).
  VolatileMCUState& update_from_response(const gen::nurvbus3c::CPUQueryResponse& reply,
                                         int level = 2, bool rebooted = false);
  bool operator==(const VolatileMCUState&) const = default;
};

struct PersistentMCUState {
  int crc_type = DEFAULT_CRC_TYPE;
  int mcu_type = 0;
  int n_iface = 0;
  int max_rx_pkt_size = 0;
  int max_tx_pkt_size = 0;
  bool safety = false;
  // False while the MCU is known only from an interface enumeration: its type and flags
  // (safety among them) are still to be asked.
  bool flags_known = true;
  // The main MCU's interface whose enumeration first named the MCU; none for the main MCU and
  // MCUs learnt otherwise. Profiling stops asking an interface's MCUs once they keep silent.
  std::optional<int> iface;

  // Takes a CPUQuery answer; the safety flag, once set, stays set.
  PersistentMCUState& update_from_response(const gen::nurvbus3c::CPUQueryResponse& reply);
  bool operator==(const PersistentMCUState&) const = default;
};

// A map from MCU address to its record that keeps the order in which addresses became known.
template <class Record>
class McuMap {
 public:
  Record& operator[](int addr) {
    for (auto& entry : entries_) {
      if (entry.first == addr) return entry.second;
    }
    entries_.emplace_back(addr, Record{});
    return entries_.back().second;
  }
  Record* find(int addr) {
    for (auto& entry : entries_) {
      if (entry.first == addr) return &entry.second;
    }
    return nullptr;
  }
  const Record* find(int addr) const {
    for (const auto& entry : entries_) {
      if (entry.first == addr) return &entry.second;
    }
    return nullptr;
  }
  bool contains(int addr) const { return find(addr) != nullptr; }
  bool erase(int addr) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->first == addr) {
        entries_.erase(it);
        return true;
      }
    }
    return false;
  }
  std::vector<int> addresses() const {
    std::vector<int> out;
    for (const auto& entry : entries_) out.push_back(entry.first);
    return out;
  }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  void clear() { entries_.clear(); }
  auto begin() { return entries_.begin(); }
  auto end() { return entries_.end(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

 private:
  std::vector<std::pair<int, Record>> entries_;
};

struct VolatileCommState {
  McuMap<VolatileMCUState> mcu;
  int dst_addr = PLACEHOLDER_MCU;
  OnExit on_exit = OnExit::DEFUSE;
};

struct PersistentCommState {
  std::string port;
  double timeout_unconnected = DEFAULT_TIMEOUT_UNCONNECTED;
  double timeout_connected = DEFAULT_TIMEOUT_CONNECTED;
  int n_attempts = DEFAULT_NUMBER_OF_ATTEMPTS;
  bool echoing = false;
  bool external = true;
  int main_addr = PLACEHOLDER_MCU;
  McuMap<PersistentMCUState> mcu;
  int version = 4;

  // Lowers the bus version to 3 when a CPUQuery answer that names the known main MCU as main
  // lacks the bus-4 flag; the version is never raised again.
  void note_bus_version(const gen::nurvbus3c::CPUQueryResponse& reply);
};

// The pair a session's messenger holds. The persistent half is the communicator's own object,
// so every fact a session learns stays with the communicator.
class CombinedCommState {
 public:
  CombinedCommState(VolatileCommState& volatile_state, PersistentCommState& persistent_state)
      : volatile_(&volatile_state), persistent_(&persistent_state) {}

  VolatileCommState& volatile_state() const { return *volatile_; }
  PersistentCommState& persistent() const { return *persistent_; }
  std::pair<VolatileCommState&, PersistentCommState&> to_tuple() const {
    return {*volatile_, *persistent_};
  }
  std::vector<int> get_mcu_addrs() const { return persistent_->mcu.addresses(); }
  // Whether the target is the main MCU. A std::logic_error "Main MCU address unknown." when
  // the main address is not learnt yet; false (with a warning) while the target is unknown.
  bool targeting_main() const;

 private:
  VolatileCommState* volatile_;
  PersistentCommState* persistent_;
};

}  // namespace revoziz::comm::nurvbus
