/*
 * Implements lookups in the hardware configuration tables, the process-wide slot that holds the
 * installed tables, and the identification of an MCU over a bus session. A CPU is built by
 * from_com and then answers questions about its board from its firmware's project tuple. Board and
 * configuration lookups go through hw_config_tables, so each of them raises MissingModuleError
 * until the tables are installed.
 */
#include "revoziz/datamodel/hwmodel.hpp"

#include <atomic>

#include <fmt/format.h>

#include "revoziz/comm/nurvbus/session.hpp"
#include "revoziz/exceptions.hpp"
#include "revoziz/id/io_boards.hpp"
#include "revoziz/util/logging/logger.hpp"
#include "revoziz/util/logging/module_loggers.hpp"

namespace revoziz::datamodel {

namespace {

util::logging::Logger& log() {
  static auto& logger = util::logging::module_logger("revoziz.datamodel.hwmodel");
  return logger;
}

// Written with release and read with acquire, so a reader that sees the pointer also sees the
// tables as they were filled before install.
std::atomic<const HWConfigTables*> installed{nullptr};

// The project tuple of the firmware identity; none when no firmware was read, which makes the CPU
// predicates false and boardtype raise.
std::optional<id::SoftwareId> project_of(const std::optional<id::SoftwareInfo>& sw) {
  if (!sw) return std::nullopt;
  return sw->kvid().project().to_tuple();
}

}  // namespace

// Pairwise check over the earlier rows. For ids [1, 2, 1], i = 2 meets j = 0 and raises a
// ValueError that names 1; the rows keep their given order.
HWConfigTable::HWConfigTable(std::vector<HWConfig> rows) : rows_(std::move(rows)) {
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (rows_[j].id == rows_[i].id) {
        throw builtin::ValueError(fmt::format("Configuration {} is listed twice.", rows_[i].id));
      }
    }
  }
}

// Linear scan, which fits the handful of rows a board has; the constructor ensures at most one row
// matches.
const HWConfig* HWConfigTable::find(int id) const noexcept {
  for (const auto& row : rows_) {
    if (row.id == id) return &row;
  }
  return nullptr;
}

const HWConfig& HWConfigTable::at(int id) const {
  if (const auto* row = find(id)) return *row;
  throw builtin::KeyError(fmt::format("No hardware configuration {}.", id));
}

// Defined here rather than in the header; the two explicit instantiations below supply it for the
// extern declarations.
template <class V>
const V& NamedTable<V>::at(std::string_view name) const {
  if (const auto* value = find(name)) return *value;
  throw builtin::KeyError(fmt::format("'{}' is not in the table.", name));
}

template class NamedTable<const HWConfigTable*>;
template class NamedTable<const HWConfig*>;

void install_hw_config_tables(const HWConfigTables* tables) noexcept {
  installed.store(tables, std::memory_order_release);
}

// The acquire load pairs with the release store in install_hw_config_tables.
const HWConfigTables& hw_config_tables() {
  if (const auto* tables = installed.load(std::memory_order_acquire)) return *tables;
  throw MissingModuleError("This function requires module hwconfigcommon");
}

// The order matters: the query reply decides the bootloader test, the firmware family decides
// whether the configuration id is read, and the address is taken last from the session state.
CPU CPU::from_com(comm::nurvbus::Session& session) {
  CPU cpu;
  cpu.query = session.query_mcu();
  // The family of an I/O-board CPU's software is ZV_IO even when the bus reports none.
  cpu.sw = session.get_fw_version();
  // Without a query reply the MCU counts as not in its bootloader. In the bootloader the
  // configuration id is not requested, so hw_cfg_id stays empty.
  const bool in_bootloader = cpu.query && (cpu.query->flags() & specs::MCUFLAG_BOOTLOADER) != 0;
  if (cpu.sw->family() == id::ProductFamily::ZV_IO && !in_bootloader) {
    cpu.hw_cfg_id = static_cast<int>(session.send.get_hw_config_identifier()->hw_config_identifier());
  }
  cpu.cpu_addr = session.vstate().dst_addr;
  if (cpu.hw_cfg_id) {
    log().debug("MCU {} runs {} with hardware configuration {}.", cpu.cpu_addr, cpu.sw->str(),
                *cpu.hw_cfg_id);
  } else {
    log().debug("MCU {} runs {}; its hardware configuration was not read.", cpu.cpu_addr,
                cpu.sw->str());
  }
  return cpu;
}

// The query's CPU type is turned into an int to look it up in the specs catalogue.
const specs::MCUType& CPU::spec() const {
  if (!query) throw builtin::KeyError("The MCU was not queried.");
  return specs::mcu_type(static_cast<int>(query->cpu_type()));
}

// False both when the firmware is unknown and when its project is not in the list.
bool CPU::is_io_main_cpu() const noexcept {
  const auto project = project_of(sw);
  return project && id::contains_swid(id::IO_MAIN_CPU_SWIDS, *project);
}

bool CPU::is_io_safe_cpu() const noexcept {
  const auto project = project_of(sw);
  return project && id::contains_swid(id::IO_SAFE_CPU_SWIDS, *project);
}

std::string_view CPU::boardtype() const {
  const auto project = project_of(sw);
  if (!project) throw builtin::KeyError("The MCU's firmware is unknown.");
  // A known firmware project that has no I/O-board name still raises a KeyError.
  if (const auto* name = id::IO_BOARD_NAMES.find(*project)) return *name;
  throw builtin::KeyError(
      fmt::format("Firmware of project ({}, {}) is on no I/O board.", project->first, project->second));
}

// The board name picks the table; a name missing from HW_CONFIGS raises NamedTable's KeyError.
const HWConfigTable& CPU::configs() const {
  const auto& tables = hw_config_tables();
  return *tables.hw_configs.at(boardtype());
}

// The table is fetched first, so missing tables or an unknown board raise before the check for an
// unread id.
const HWConfig& CPU::curr_config() const {
  const auto& table = configs();
  if (!hw_cfg_id) throw builtin::KeyError("The MCU's hardware configuration was not read.");
  return table.at(*hw_cfg_id);
}

std::string_view IOBoard::boardtype() const {
  if (!main_cpu) throw builtin::KeyError(fmt::format("I/O board {} has no main CPU.", board_addr));
  return main_cpu->boardtype();
}

// The tables are checked first, so MissingModuleError takes precedence even for a board without a
// main CPU.
const HWConfigTable& IOBoard::configurations() const {
  hw_config_tables();
  if (!main_cpu) throw builtin::KeyError(fmt::format("I/O board {} has no main CPU.", board_addr));
  return main_cpu->configs();
}

}  // namespace revoziz::datamodel
