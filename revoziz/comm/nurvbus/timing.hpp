// The one table of time-outs, attempts and pauses of the bus stack, from the serial driver up
// to the port scan (seconds unless named otherwise). Every layer reads its values from here.
#pragma once

#include <cstddef>

namespace revoziz::comm::nurvbus {

inline constexpr int DEFAULT_BAUDRATE = 115200;

namespace timing {
// Serial driver.
inline constexpr double DRIVER_DEFAULT_TIMEOUT = 0.1;
// A write may take this many times its bytes' time on the wire, and at least the minimum,
// before the port counts as stalled.
inline constexpr double WRITE_TIME_FACTOR = 4.0;
inline constexpr double WRITE_TIMEOUT_MIN = 1.0;

// Messenger.
inline constexpr double COMMAND_RETRY_PAUSE = 0.15;
inline constexpr double LISTEN_BEFORE_QUERY = 0.05;
inline constexpr double QUERY_BREAK = 0.1;
inline constexpr double RECONNECT_POLL = 0.05;
inline constexpr double RECONNECT_OPEN_PAUSE = 1.0;
inline constexpr double RECONNECT_LIMIT = 10.0;
// Bounds of what the device drives: pre-results before one reply (each may ask for 25.5 s
// more) and echoes of one level-1 query.
inline constexpr std::size_t MAX_PRE_RESULTS = 16;
inline constexpr std::size_t MAX_LEVEL1_ECHOES = 4;

// Session.
inline constexpr int NEGOTIATED_BAUDRATE_FIRST = 2 * DEFAULT_BAUDRATE;
inline constexpr int FIRST_CONTACT_ATTEMPTS = 10;
inline constexpr double LEVEL1_PAUSE_FRACTION = 1.0 / 20;  // of timeout_unconnected
inline constexpr double LEVEL2_FIRST_TIMEOUT = 0.2;

// Communicator.
inline constexpr double IOBOARD_ENUMERATION_TIMEOUT = 0.1;

// Port scan.
inline constexpr double SCAN_TIMEOUT_UNCONNECTED = 0.2;
inline constexpr double SCAN_TIMEOUT_CONNECTED = 0.05;
inline constexpr int SCAN_ATTEMPTS = 2;
inline constexpr double SCAN_DEADLINE = 3.0;
inline constexpr int SCAN_BAUDRATE = DEFAULT_BAUDRATE;
}  // namespace timing

}  // namespace revoziz::comm::nurvbus

namespace revoziz::comm::tibus::timing {
// The TI ROM bootloader's time-outs and baud synchronisation attempts.
inline constexpr double TIMEOUT_UNCONNECTED = 0.5;
inline constexpr double TIMEOUT_CONNECTED = 0.5;
inline constexpr int SYNC_ATTEMPTS = 3;
}  // namespace revoziz::comm::tibus::timing
