// The I/O-board hardware model: the configuration records that an I/O board's MCUs keep in
// flash, the MCU as identified over a bus session, and the board with its two CPUs.
//
// The tables of every known configuration are a component of their own (hwconfigcommon) that
// installs itself here; without it, the operations that need the tables raise
// MissingModuleError.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "revoziz/gen/nurvbus3c/catalogue.hpp"
#include "revoziz/id/software_info.hpp"
#include "revoziz/specs.hpp"

namespace revoziz::comm::nurvbus {
class Session;
}

namespace revoziz::datamodel {

// Bit 7 of a configuration id, set for configurations that involve the safety CPU. Whether a
// configuration is safe is `HWConfig::is_safe`, never this bit: CPU2_INACTIVE carries it too.
inline constexpr int SAFE = 128;
inline constexpr int NO_CONFIG = 0;
// A board configured as not safe and without its second CPU.
inline constexpr int CPU2_INACTIVE = 128;
static_assert(CPU2_INACTIVE == SAFE);

struct HWConfig {
  int id = 0;
  bool is_safe = false;
  std::string desc;
  std::vector<std::uint8_t> main_cpu_cal_vals;
  std::vector<std::uint8_t> safe_cpu_cal_vals;

  friend bool operator==(const HWConfig&, const HWConfig&) = default;
};

// A board's configurations in table order, keyed by id.
class HWConfigTable {
 public:
  HWConfigTable() = default;
  // A value error for a repeated id.
  explicit HWConfigTable(std::vector<HWConfig> rows);

  const std::vector<HWConfig>& rows() const noexcept { return rows_; }
  auto begin() const noexcept { return rows_.begin(); }
  auto end() const noexcept { return rows_.end(); }
  std::size_t size() const noexcept { return rows_.size(); }
  // Null for an id the table lacks.
  const HWConfig* find(int id) const noexcept;
  // A key error for an id the table lacks.
  const HWConfig& at(int id) const;

 private:
  std::vector<HWConfig> rows_;
};

// An ordered table from names to values, for the few entries of the configuration tables.
template <class V>
class NamedTable {
 public:
  NamedTable() = default;
  explicit NamedTable(std::vector<std::pair<std::string, V>> items) : items_(std::move(items)) {}

  const std::vector<std::pair<std::string, V>>& items() const noexcept { return items_; }
  auto begin() const noexcept { return items_.begin(); }
  auto end() const noexcept { return items_.end(); }
  std::size_t size() const noexcept { return items_.size(); }
  const V* find(std::string_view name) const noexcept {
    for (const auto& [key, value] : items_) {
      if (key == name) return &value;
    }
    return nullptr;
  }
  // A key error naming the missing entry.
  const V& at(std::string_view name) const;

 private:
  std::vector<std::pair<std::string, V>> items_;
};

extern template class NamedTable<const HWConfigTable*>;
extern template class NamedTable<const HWConfig*>;

// The tables of the hwconfigcommon component: `HW_CONFIGS` (board name to its table) and
// `KV347_MODEL_CONFIGS` (joystick model number to its row). The rows stay owned by the
// component, which outlives every user.
struct HWConfigTables {
  NamedTable<const HWConfigTable*> hw_configs;
  NamedTable<const HWConfig*> kv347_model_configs;
};

// Installs the tables (hwconfigcommon does so; null removes them). Done once at start-up,
// before any thread reads them.
void install_hw_config_tables(const HWConfigTables* tables) noexcept;
// The installed tables; MissingModuleError "This function requires module hwconfigcommon"
// without them.
const HWConfigTables& hw_config_tables();

// One MCU as seen over a bus session.
struct CPU {
  using CPUQueryPtr = std::shared_ptr<const gen::nurvbus3c::CPUQueryResponse>;

  int cpu_addr = 0;
  CPUQueryPtr query;
  std::optional<id::SoftwareInfo> sw;
  // The configuration id stored on the MCU; none when it was not read.
  std::optional<int> hw_cfg_id;

  // Identifies the session's target MCU: its query reply, its firmware identity and, for an
  // I/O-board CPU running its firmware, its configuration id. Bus failures pass on.
  static CPU from_com(comm::nurvbus::Session& session);

  // The catalogue entry of the queried CPU type; a key error without one.
  const specs::MCUType& spec() const;
  bool is_io_main_cpu() const noexcept;
  bool is_io_safe_cpu() const noexcept;
  // "KV347" or "KV388"; a key error for firmware of no I/O-board project (or none read).
  std::string_view boardtype() const;
  // The board's configuration table (needs the tables).
  const HWConfigTable& configs() const;
  // The row of `configs` holding `hw_cfg_id`; a key error when the id was not read or the
  // table lacks it.
  const HWConfig& curr_config() const;
};

struct IOBoard {
  int board_addr = 0;
  std::optional<CPU> main_cpu;
  std::optional<CPU> safe_cpu;

  // Those of its main CPU; a key error for a board without one.
  std::string_view boardtype() const;
  const HWConfigTable& configurations() const;
};

}  // namespace revoziz::datamodel
