// A session with the TI ROM serial bootloader of the CC2538: baud synchronisation, then
// commands in small checksummed packets, each acknowledged with ACK or NACK.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "revoziz/comm/base_communicator.hpp"
#include "revoziz/comm/nurvbus/timing.hpp"
#include "revoziz/comm/serial_driver.hpp"
#include "revoziz/comm/tibus/commands.hpp"

namespace revoziz::comm::tibus {

struct SessionOptions {
  // A driver to borrow (the bus session's, during the hand-over); it must outlive the
  // session. Without one the session makes and owns a driver for the port.
  SerialDriver* driver = nullptr;
  double timeout_connected = timing::TIMEOUT_CONNECTED;
  double timeout_unconnected = timing::TIMEOUT_UNCONNECTED;
  // Where a driver made here looks up the adapter's serial number; the default when null.
  std::shared_ptr<PortLister> lister;
};

class Session : public BaseSession {
 public:
  using Options = SessionOptions;

  // Opens the driver (nothing happens when it is open) and synchronises the baud rate.
  explicit Session(std::string port, Options options = {});
  ~Session() override;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  SerialDriver& driver() { return *driver_; }
  double timeout_connected() const { return timeout_connected_; }

  // Up to `retries` times: 55 55, then wait for ACK. The last failure passes on.
  void synchronize_baudrate(double timeout = timing::TIMEOUT_UNCONNECTED,
                            int retries = timing::SYNC_ATTEMPTS);
  // ACK returns; NACK raises GotNACK; silence GotNoReply; anything else GotBadReply.
  void receive_ack(double timeout = timing::TIMEOUT_CONNECTED);
  void send_ack();
  void send_nack();

  // Sends one command and returns its result; argument errors are raised before anything is
  // written. A status reply is fetched with GET_STATUS. A reply packet that never comes is
  // explained by GET_STATUS: an error status raises FailedCommandResponseError "{name} failed
  // with status {status}." (the no-reply as its cause), otherwise the no-reply passes.
  CmdResult send_cmd(const TibusCommandType& cmd, const CmdArgs& args = {},
                     std::optional<double> timeout = {});
  // Size, checksum and payload, then waits for ACK.
  void send_packet(ByteView payload, std::optional<double> timeout = {});
  // One packet from the bootloader, answered with ACK; zero bytes before it are skipped. A
  // wrong checksum is answered with NACK and raises GotBadReply.
  Bytes receive_packet(std::optional<double> timeout = {});

  void ping();
  std::uint8_t download(std::uint32_t address, std::uint32_t size);
  void run(std::uint32_t address);
  std::uint8_t get_status();
  std::uint8_t send_data(ByteView data);
  void reset();
  void erase(std::uint32_t address, std::uint32_t size, std::optional<double> timeout = {});
  std::uint32_t crc32(std::uint32_t address, std::uint32_t size,
                      std::optional<double> timeout = {});
  std::uint32_t get_chip_id();
  void set_xosc();
  Bytes memory_read(std::uint32_t address, std::uint8_t access);
  std::uint8_t memory_write(std::uint32_t address, std::uint32_t value, std::uint8_t access);

 private:
  double command_timeout(std::optional<double> timeout) const;
  // Within the handler of a missing reply to `cmd`: raises the error of the ROM's status.
  void raise_status_error(const TibusCommandType& cmd);

  std::unique_ptr<SerialDriver> owned_;
  SerialDriver* driver_ = nullptr;
  double timeout_connected_;
  double timeout_unconnected_;
};

}  // namespace revoziz::comm::tibus
