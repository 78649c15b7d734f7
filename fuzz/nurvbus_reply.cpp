// Bus frames from an untrusted device: reply frames decoded along several reply signatures,
// level-1 answers and commands sent by the device. Every input must end in a value or an
// error of the hierarchy, never a crash or an over-read.
#include <cstddef>
#include <cstdint>

#include "revoziz/comm/byte_source.hpp"
#include "revoziz/comm/nurvbus/fields.hpp"
#include "revoziz/comm/nurvbus/messenger.hpp"
#include "revoziz/exceptions.hpp"
#include "revoziz/gen/nurvbus3c/catalogue.hpp"

namespace {

namespace nb = revoziz::gen::nurvbus3c;
using namespace revoziz::comm;
using namespace revoziz::comm::nurvbus;

const nb::NurvbusCommandType* const ROWS[] = {
    &nb::COMMANDTYPE_CPU_QUERY,   &nb::COMMANDTYPE_GET_VERSION2,
    &nb::COMMANDTYPE_MEMORY_READ, &nb::COMMANDTYPE_QUERY_PLUGIN_SUPPORT,
    &nb::COMMANDTYPE_GET_DEBUG_DATA, &nb::COMMANDTYPE_PRE_RESULT,
    &nb::COMMANDTYPE_QUERY_PLUGIN_HEADER, &nb::COMMANDTYPE_INTERFACE_QUERY_HB4,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte chooses what to read and with which CRC type; the rest is the line.
  const std::uint8_t selector = data[0];
  const int crc_type = selector & 1;
  const revoziz::ByteView wire(data + 1, size - 1);
  BufferSource source(wire);
  try {
    switch ((selector >> 1) % 4) {
      case 3: {
        // A well-framed reply (the harness adds length and CRC) whose payload is the input,
        // decoded along the reply signatures of every row.
        revoziz::comm::nurvbus::VolatileCommState v;
        revoziz::comm::nurvbus::PersistentCommState p;
        v.dst_addr = 1;
        SerialDriver closed;
        Messenger framing(closed, {v, p});
        BufferSource framed(framing.pack_pdu(0, 0x0001, wire).frame);
        const ReplyFrame frame = read_reply_frame(framed, 0.3, 0, "from MCU 1");
        for (const auto& cls : nb::RESPONSE_CLASSES) {
          try {
            cls.make(unpack_fields(cls.get_signatures(), frame.payload));
          } catch (const revoziz::Error&) {
            // A payload that does not fit this row: the expected end for most rows.
          }
        }
        break;
      }
      case 0: {
        const ReplyFrame frame = read_reply_frame(source, 0.3, crc_type, "from MCU 1");
        const auto& row = *ROWS[(selector >> 3) % (sizeof ROWS / sizeof ROWS[0])];
        const auto& cls = nb::CMDTYPE_TO_REPCLS.at(row);
        cls.make(unpack_fields(cls.get_signatures(), frame.payload));
        break;
      }
      case 1: {
        const Level1Answer answer = read_level1_answer(source, 0.3, crc_type, "on port fuzz");
        if (answer.kind == Level1Answer::Kind::BUS3) {
          const auto& cls = nb::CMDTYPE_TO_REPCLS.at(nb::COMMANDTYPE_CPU_QUERY);
          cls.make(unpack_fields(cls.get_signatures(), answer.payload));
        }
        break;
      }
      default: {
        const CommandFrame frame = read_command_frame(source, 0.3, crc_type);
        if (const auto* cls = nb::UNIQUE_CODE_TO_CMDCLS.find(frame.code)) {
          cls->make(unpack_fields(cls->get_signatures(), frame.payload));
        }
        break;
      }
    }
  } catch (const revoziz::Error&) {
    // Errors of the hierarchy (bad reply, CRC, no reply, invalid text) are the expected end.
  }
  return 0;
}
