/*
 * Tests CommandDirectory, which offers one named method per catalogue row, builds that row's
 * command record, and hands it with the caller's SendOptions to the Sender function it was given.
 * RecordingSender is the function passed here. It stores a rebuilt copy of each command, the
 * command's dynamic type name and the options, then returns the reply set in canned or a
 * zero-filled reply of the row's own type. The typed methods and the typed command() check that
 * the reply matches the row, while the untyped command() returns whatever the sender gives back.
 */
#include "revoziz/gen/nurvbus3c/directory.hpp"

#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>

#include "revoziz/exceptions.hpp"
#include "revoziz/gen/nurvbus3c/guard_values.hpp"
#include "revoziz/util/logging/logger.hpp"

namespace revoziz::gen::nurvbus3c {
namespace {

// Records every send and answers with a canned reply, or with the row's own reply type built
// from zeros.
struct RecordingSender {
  struct Call {
    CommandPtr cmd;
    std::string dynamic_type;
    SendOptions options;
  };
  std::vector<Call> calls;
  ResponsePtr canned;

  Sender sender() {
    // The lambda captures this, so the recorder must outlive every directory built from it.
    return [this](const BaseNurvbusCommand& cmd, const SendOptions& options) -> ResponsePtr {
      const CommandClass* cls = nullptr;
      // Finds the command class whose row is the very object that the command points at. The
      // record is rebuilt from the command's values, so the stored copy does not depend on the
      // caller's command object.
      for (const auto& c : COMMAND_CLASSES) {
        if (c.cmdtype == &cmd.cmdtype()) cls = &c;
      }
      calls.push_back({cls->make(std::vector<IdiomaticDatum>(cmd.values())),
                       typeid(cmd).name(), options});
      if (canned) return canned;
      const ResponseClass& rep = CMDTYPE_TO_REPCLS.at(cmd.cmdtype());
      // Every reply field is set to zero, which is accepted because make() checks only the count
      // of values.
      return rep.make(std::vector<IdiomaticDatum>(rep.get_signatures().size(), std::int64_t{0}));
    };
  }
};

class Directory : public ::testing::Test {
 protected:
  RecordingSender recorder;
  // Members are initialised in declaration order, so recorder exists before its sender is taken
  // here, and it is destroyed after the directory.
  CommandDirectory directory{recorder.sender()};
};

TEST_F(Directory, DetectCpusSendsTheCommandToTheGivenAddress) {
  recorder.canned = std::make_shared<const DetectCpusResponse>(3);
  std::shared_ptr<const DetectCpusResponse> reply =
      directory.detect_cpus(1, {.dst_addr = 253, .timeout = 0.1});
  ASSERT_EQ(recorder.calls.size(), 1u);
  const auto& call = recorder.calls[0];
  EXPECT_EQ(*call.cmd, DetectCpusCommand(1));
  // The type name shows that the concrete DetectCpusCommand class was sent, not just a record on
  // the right row.
  EXPECT_EQ(call.dynamic_type, typeid(DetectCpusCommand).name());
  EXPECT_EQ(call.options.dst_addr, 253);
  EXPECT_EQ(call.options.timeout, 0.1);
  EXPECT_FALSE(call.options.n_attempts.has_value());
  EXPECT_FALSE(call.options.resp_loglvl.has_value());
  EXPECT_EQ(reply->next_cpu(), 3);
}

TEST_F(Directory, OperationWithoutOptionsForwardsFourUnsetOptions) {
  directory.cpu_query();
  ASSERT_EQ(recorder.calls.size(), 1u);
  EXPECT_EQ(recorder.calls[0].options, SendOptions{});
  EXPECT_EQ(*recorder.calls[0].cmd, CPUQueryCommand());
}

TEST_F(Directory, ReplyLogLevelMapPassesThroughUntouched) {
  // The map from reply code to log level reaches the sender equal to the one that was passed in.
  const ResponseToLogLevel levels{{0x00FF, util::logging::DEBUG}};
  directory.get_version2({.resp_loglvl = levels});
  ASSERT_EQ(recorder.calls.size(), 1u);
  EXPECT_EQ(recorder.calls[0].options.resp_loglvl, levels);
}

TEST_F(Directory, NamedOperationAndGenericCommandSendTheSameRecord) {
  recorder.canned = std::make_shared<const GetSettingsSha1Response>(Bytes(20, 7));
  // The named method and the typed generic command() send equal records with equal options and
  // return equal replies.
  auto named = directory.get_settings_sha1({.n_attempts = 2});
  std::shared_ptr<const GetSettingsSha1Response> generic =
      directory.command(GetSettingsSha1Command(), {.n_attempts = 2});
  ASSERT_EQ(recorder.calls.size(), 2u);
  EXPECT_EQ(*recorder.calls[0].cmd, *recorder.calls[1].cmd);
  EXPECT_EQ(recorder.calls[0].options, recorder.calls[1].options);
  EXPECT_EQ(*named, *generic);
  // The untyped form returns whatever the sender returns.
  ResponsePtr any = directory.command(static_cast<const BaseNurvbusCommand&>(GetSettingsSha1Command()));
  EXPECT_EQ(any, recorder.canned);
}

TEST_F(Directory, FieldsOfEveryKindReachTheRecordInSignatureOrder) {
  // Covers an integer with bytes, an integer with an integer list, and a six-field command. Each
  // sent record must equal one built directly with its values in signature order.
  directory.zv_tx_mb_db_ext_flash_write(0x1000, Bytes{1, 2, 3});
  directory.esp32_ota_write_with_offset(16, {9, 8});
  directory.erase_and_write_flash(1, 2, 4096, 0x08000000, 3, Bytes{4, 5, 6});
  ASSERT_EQ(recorder.calls.size(), 3u);
  EXPECT_EQ(*recorder.calls[0].cmd, ZvTxMbDbExtFlashWriteCommand(0x1000, Bytes{1, 2, 3}));
  EXPECT_EQ(*recorder.calls[1].cmd,
            ESP32_OTA_WRITE_WITH_OFFSETCommand(16, std::vector<std::int64_t>{9, 8}));
  EXPECT_EQ(*recorder.calls[2].cmd,
            EraseAndWriteFlashCommand(1, 2, 4096, 0x08000000, 3, Bytes{4, 5, 6}));
}

TEST_F(Directory, RowsSharingACodeComposeTheirOwnRecords) {
  directory.zv_tx_mb_db_ext_flash_write(1, Bytes{});
  directory.kv388_get_raw_values();
  ASSERT_EQ(recorder.calls.size(), 2u);
  // The two rows share a code, yet their records differ, and the recorded type shows that the
  // row's own class was used.
  EXPECT_EQ(recorder.calls[0].cmd->cmdtype().code, recorder.calls[1].cmd->cmdtype().code);
  EXPECT_NE(*recorder.calls[0].cmd, *recorder.calls[1].cmd);
  EXPECT_EQ(recorder.calls[1].dynamic_type, typeid(Kv388_getRawValuesCommand).name());
}

TEST_F(Directory, OperationsAreNamedByTheSnakeFormOfTheRow) {
  // Method names are the row constant without its COMMANDTYPE_ prefix, in lower case, with double
  // underscores and digit groups kept as they are.
  directory.dove__provide_safe_setting();
  directory.sw0739_02_led_strip_progress();
  directory.interface_query_hb4(1);
  directory.get_info_irq_times();
  ASSERT_EQ(recorder.calls.size(), 4u);
  EXPECT_EQ(&recorder.calls[0].cmd->cmdtype(), &COMMANDTYPE_DOVE__PROVIDE_SAFE_SETTING);
  EXPECT_EQ(&recorder.calls[1].cmd->cmdtype(), &COMMANDTYPE_SW0739_02_LED_STRIP_PROGRESS);
  EXPECT_EQ(&recorder.calls[2].cmd->cmdtype(), &COMMANDTYPE_INTERFACE_QUERY_HB4);
  EXPECT_EQ(&recorder.calls[3].cmd->cmdtype(), &COMMANDTYPE_GET_INFO_IRQ_TIMES);
}

TEST_F(Directory, SenderErrorsPassThroughUnchanged) {
  // An exception thrown by the sender reaches the caller unchanged.
  CommandDirectory failing([](const BaseNurvbusCommand&, const SendOptions&) -> ResponsePtr {
    throw GotNOK("NOK.");
  });
  EXPECT_THROW(failing.set_bus_speed(115200), GotNOK);
}

TEST_F(Directory, APreResultInPlaceOfTheReplyIsABadReplyOfTheTypedForms) {
  // A stream pre-result arrives in place of the reply: device data, not a programming fault.
  recorder.canned = std::make_shared<const PreResultResponse>(PRE_RESULT_STREAM_START, 0, 0, 0);
  EXPECT_THROW(directory.cpu_query(), GotBadReply);
  EXPECT_THROW(directory.command(CPUQueryCommand()), GotBadReply);
  // The untyped form does not check the reply and passes the pre-result through.
  EXPECT_EQ(directory.command(static_cast<const BaseNurvbusCommand&>(CPUQueryCommand())),
            recorder.canned);
  // A sender that returns nothing, or another row's record, is a programming fault.
  recorder.canned = std::make_shared<const DetectCpusResponse>(3);
  EXPECT_THROW(directory.cpu_query(), builtin::TypeError);
}

TEST_F(Directory, SetNurvbusOpModeCarriesTheConfiguredGuardValue) {
  ScopedGuardValues guards(
      GuardValues().set(GuardConstant::SET_NURVBUS_OP_MODE_PASSWORD, 0xA5A5F00Du));
  // The configured password is read and passed in explicitly, and the record holds it as an int64
  // in the password field.
  directory.set_nurvbus_op_mode(SET_NURVBUS_OP_MODE_OP_CONFIG,
                                guard_value(GuardConstant::SET_NURVBUS_OP_MODE_PASSWORD));
  ASSERT_EQ(recorder.calls.size(), 1u);
  EXPECT_EQ(std::get<std::int64_t>(recorder.calls[0].cmd->field("password")), 0xA5A5F00D);
  EXPECT_EQ(std::get<std::int64_t>(recorder.calls[0].cmd->field("new_mode")), 10);
}

}  // namespace
}  // namespace revoziz::gen::nurvbus3c
