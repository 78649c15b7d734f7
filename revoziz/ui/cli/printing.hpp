// Tables of connections, MCUs and I/O boards for a terminal, on standard output, coloured
// through ui::string::color.
#pragma once

#include <cstddef>
#include <exception>
#include <string>
#include <vector>

#include "revoziz/comm/scan.hpp"
#include "revoziz/datamodel/hwmodel.hpp"

namespace revoziz::comm::nurvbus {
class Session;
}

namespace revoziz::ui::cli {

inline constexpr std::size_t WIDTH_DEFAULT = 80;

// One line per connection: index, port, then family and code, or the status for a connection
// that did not answer properly.
void print_connections(const std::vector<comm::ConnInfo>& connections);
// The main firmware's family, then per MCU its address, firmware code and "In BL" while in its
// bootloader.
void print_cpus(comm::nurvbus::Session& session);
// The product family, then a row per MCU: address, type, software (firmware, plug-in, assets)
// and status. Rows are printed as they are read.
void tabulate_mcus(comm::nurvbus::Session& session);
// Per board its type, then its main and safety CPU with code and configuration id.
void print_boards(const std::vector<datamodel::IOBoard>& boards);

// The terminal's width, at most WIDTH_DEFAULT; WIDTH_DEFAULT without a terminal.
std::size_t conservative_line_width();

// The name of an error's kind, without namespaces ("GotNoReply").
std::string error_kind_name(const std::exception& e);

}  // namespace revoziz::ui::cli
