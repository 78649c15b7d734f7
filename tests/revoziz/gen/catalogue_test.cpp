/*
 * Tests the generated command catalogue: the COMMAND_TYPES rows, the constants and record classes
 * derived from each row's name, the lookup tables from a row or a code to a record class, and how
 * records give access to their values, compare and print. Rows are found by name through
 * command_type_by_name, by value through row_index and CMDTYPE_TO_REPCLS, and by code through
 * UNIQUE_CODE_TO_CMDCLS. That last table only covers codes that no other row uses. Several tests
 * fix table-wide counts, so adding or removing a row means updating them. The last catalogue test
 * compares every row that claims a layout with the text table in used_rows.txt.
 */
#include "revoziz/gen/nurvbus3c/catalogue.hpp"

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "revoziz/exceptions.hpp"

namespace revoziz::gen::nurvbus3c {
namespace {

// Each case pairs a row constant with the name stem of its records. The last two checks show that
// the generated Command and Response classes carry the same stem and the row's code.
TEST(Catalogue, NamingRuleGivesRowConstantsAndRecordTypes) {
  struct Case {
    const NurvbusCommandType& row;
    const char* name;
  };
  const Case cases[] = {
      {COMMANDTYPE_CPU_QUERY, "CPUQuery"},
      {COMMANDTYPE_GET_VERSION1, "GetVersion1"},
      {COMMANDTYPE_INTERFACE_QUERY_HB4, "InterfaceQueryHB4"},
      {COMMANDTYPE_ERASE_AND_WRITE_FLASH_CC254X, "EraseAndWriteFlash_cc254x"},
      {COMMANDTYPE_GET_INFO_IRQ_TIMES, "GetInfoIRQTimes"},
      {COMMANDTYPE_ZV_TX_MB_DB_TX_ID, "ZvTxMbDbTxID"},
      {COMMANDTYPE_DOVE__PROVIDE_SAFE_SETTING, "Dove_ProvideSafeSetting"},
      {COMMANDTYPE_SW0739_02_LED_STRIP_PROGRESS, "SW0739_02_led_strip_progress"},
      {COMMANDTYPE_KV347_GET_RAW_VALUES, "Kv347_getRawValues"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.row.name, c.name);
    // This compares addresses, so the lookup must return the catalogue's own row object, not an
    // equal copy.
    EXPECT_EQ(&command_type_by_name(c.name), &c.row);
  }
  EXPECT_EQ(Dove_ProvideSafeSettingCommand::cmdtype().code, 0x6601);
  EXPECT_EQ(Dove_ProvideSafeSettingResponse().type_name(), "Dove_ProvideSafeSettingResponse");
}

// These spot checks mix pass_fail rows with rows that have reply fields, and every one of these
// rows has a layout.
TEST(Catalogue, RowsNamedByOtherPartsHaveTheirCodes) {
  struct Case {
    const NurvbusCommandType& row;
    std::uint16_t code;
    bool pass_fail;
  };
  const Case cases[] = {
      {COMMANDTYPE_NOK, 0x00FF, false},          {COMMANDTYPE_FAIL, 0x00FE, false},
      {COMMANDTYPE_PRE_RESULT, 0x00FD, false},   {COMMANDTYPE_CPU_QUERY, 0x0001, false},
      {COMMANDTYPE_SET_NURVBUS_OP_MODE, 0x0101, true},
      {COMMANDTYPE_ESP32_OTA_WRITE_WITH_OFFSET, 0x0822, true},
      {COMMANDTYPE_ERASE_FLASH_LOG_FS, 0x0603, true},
      {COMMANDTYPE_ZV_TX_MB_DB_EXT_FLASH_CALC_CRC32, 0x662E, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.row.code, c.code) << c.row.name;
    EXPECT_EQ(c.row.pass_fail, c.pass_fail) << c.row.name;
    EXPECT_TRUE(c.row.layout_given) << c.row.name;
  }
}

// The rules that the frame layer relies on, for every row.
TEST(Catalogue, EveryRowKeepsTheSignatureRules) {
  std::set<std::string_view> names;
  for (const auto& row : COMMAND_TYPES) {
    // Row names must be unique across the table. The final size check against COMMAND_TYPE_COUNT
    // relies on this.
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
    // A pass_fail row may declare no reply fields.
    if (row.pass_fail) {
      EXPECT_TRUE(row.reps.empty()) << row.name;
    }
    // A row without a given layout must be bare: no argument fields, no reply fields, and not
    // pass_fail.
    if (!row.layout_given) {
      EXPECT_TRUE(row.args.empty() && row.reps.empty() && !row.pass_fail) << row.name;
    }
    for (bool reply : {false, true}) {
      // Arguments and replies are checked with the same rules, except that utf8 fields are allowed
      // only in replies.
      Signatures list = reply ? row.reps : row.args;
      std::set<std::string_view> fields;
      for (std::size_t i = 0; i < list.size(); ++i) {
        const Signature& s = list[i];
        EXPECT_TRUE(fields.insert(s.name).second) << row.name << "." << s.name;
        // UNDEFINED_ARRAY_LEN marks the rest field, so it can only come last. For example, in a
        // three-field list it must be at index 2.
        if (s.array_len == UNDEFINED_ARRAY_LEN) {
          EXPECT_EQ(i + 1, list.size()) << row.name << ": rest field not last";
        } else if (s.array_len != NOT_AN_ARRAY) {
          // A fixed-length array holds between 2 and 128 elements, both ends included.
          EXPECT_GE(s.array_len, 2) << row.name;
          EXPECT_LE(s.array_len, 128) << row.name;
        }
        // bin and utf8 are always sequences, never scalars.
        if (s.type_id == CommonTypeID::bin || s.type_id == CommonTypeID::utf8) {
          EXPECT_NE(s.array_len, NOT_AN_ARRAY) << row.name << "." << s.name;
        }
        // A text field appears only in a reply, and only as the rest field.
        if (s.type_id == CommonTypeID::utf8) {
          EXPECT_TRUE(reply) << row.name;
          EXPECT_EQ(s.array_len, UNDEFINED_ARRAY_LEN) << row.name;
        }
      }
    }
  }
  // Duplicate names would shrink the set, so equal sizes mean COMMAND_TYPE_COUNT counts each row
  // exactly once.
  EXPECT_EQ(names.size(), COMMAND_TYPE_COUNT);
}

TEST(Catalogue, EveryRowHasOneReplyTypeAndUnsharedCodesOneCommandType) {
  // There is one reply class per row, keyed by the row's value: 196 entries.
  EXPECT_EQ(CMDTYPE_TO_REPCLS.size(), 196u);
  std::map<std::uint16_t, int> rows_per_code;
  for (const auto& row : COMMAND_TYPES) {
    ++rows_per_code[row.code];
    // at() requires every row to have a reply class. That class points back at this very row, is
    // named after it with a Response suffix, and has the row's reply signatures.
    const ResponseClass& cls = CMDTYPE_TO_REPCLS.at(row);
    EXPECT_EQ(cls.cmdtype, &row);
    EXPECT_EQ(cls.name, std::string(row.name) + "Response");
    EXPECT_TRUE(signatures_equal(cls.get_signatures(), row.reps));
  }
  // The 196 rows use 159 distinct codes. Only the 148 codes used by a single row are in the unique
  // map, so the remaining 48 rows share the other 11 codes.
  EXPECT_EQ(rows_per_code.size(), 159u);
  EXPECT_EQ(UNIQUE_CODE_TO_CMDCLS.size(), 148u);
  for (const auto& [code, count] : rows_per_code) {
    // A code is in the unique map exactly when one row uses it. A shared code is left out rather
    // than mapped to one of its rows.
    EXPECT_EQ(UNIQUE_CODE_TO_CMDCLS.contains(code), count == 1) << code;
    if (count == 1) {
      EXPECT_EQ(UNIQUE_CODE_TO_CMDCLS.at(code).cmdtype->code, code);
    }
  }
  // Every code from 0x6600 through 0x6609, and also 0x6612, is absent from the unique map.
  for (int code = 0x6600; code <= 0x6609; ++code) {
    EXPECT_FALSE(UNIQUE_CODE_TO_CMDCLS.contains(code)) << code;
  }
  EXPECT_FALSE(UNIQUE_CODE_TO_CMDCLS.contains(0x6612));
  // at() on a missing code throws the library's KeyError, both for a shared code and for any other
  // absent code.
  EXPECT_THROW(UNIQUE_CODE_TO_CMDCLS.at(0x6607), builtin::KeyError);
  EXPECT_THROW(UNIQUE_CODE_TO_CMDCLS.at(0x7777), builtin::KeyError);
  EXPECT_EQ(UNIQUE_CODE_TO_CMDCLS.at(0x0680).name, "FlashFSFileLogMsgCommand");
}

TEST(Catalogue, ReplyTypeFollowsTheRowNotTheSharedCode) {
  // This row's code is shared, yet its reply class still comes from the row itself: a single
  // rest-length bin field named data.
  const ResponseClass& cls = CMDTYPE_TO_REPCLS.at(COMMANDTYPE_ZV_TX_MB_DB_EXT_FLASH_READ);
  EXPECT_EQ(cls.name, "ZvTxMbDbExtFlashReadResponse");
  ASSERT_EQ(cls.get_signatures().size(), 1u);
  // The -1 here is UNDEFINED_ARRAY_LEN, which marks the rest field.
  EXPECT_EQ(cls.get_signatures()[0], (Signature{CommonTypeID::bin, -1, "data"}));
  // make() builds the typed subclass, so the dynamic cast succeeds and data() returns the bytes
  // that were passed in.
  ResponsePtr reply = cls.make({Bytes{1, 2, 3}});
  auto typed = std::dynamic_pointer_cast<const ZvTxMbDbExtFlashReadResponse>(reply);
  ASSERT_TRUE(typed);
  EXPECT_EQ(typed->data(), (Bytes{1, 2, 3}));
  // These three rows all carry code 0x6607, and each has a reply class with a different name from
  // the read row's class.
  for (const auto* other : {&COMMANDTYPE_KV347_CONFIG, &COMMANDTYPE_SW0624_TRANSFER_PRODUCTION_DATA,
                            &COMMANDTYPE_DOVE__PROVIDE_RX_SAFE_CPU_SEED}) {
    EXPECT_EQ(other->code, 0x6607);
    EXPECT_NE(CMDTYPE_TO_REPCLS.at(*other).name, cls.name);
  }
}

// Rows compare and hash by value over all their fields, including pass_fail and desc. A copy finds
// the same table entries as the original, while a copy with any field changed is an unknown row.
TEST(Catalogue, RowsCompareByValueAndFindTheirTablePosition) {
  NurvbusCommandType copy = COMMANDTYPE_CPU_QUERY;
  EXPECT_EQ(copy, COMMANDTYPE_CPU_QUERY);
  EXPECT_EQ(copy.hash(), COMMANDTYPE_CPU_QUERY.hash());
  EXPECT_EQ(&CMDTYPE_TO_REPCLS.at(copy), &CMDTYPE_TO_REPCLS.at(COMMANDTYPE_CPU_QUERY));
  // CPU_QUERY sits at index 1 of COMMAND_TYPES.
  EXPECT_EQ(row_index(copy), 1u);
  NurvbusCommandType changed = copy;
  changed.pass_fail = true;
  EXPECT_NE(changed, COMMANDTYPE_CPU_QUERY);
  // row_index searches by value, so a changed copy has no position and throws KeyError.
  EXPECT_THROW(row_index(changed), builtin::KeyError);
  // The description is part of the row: a reworded one is another row.
  NurvbusCommandType reworded = COMMANDTYPE_SET_NURVBUS_OP_MODE;
  EXPECT_EQ(reworded.desc,
            "Puts the MCU into an operating mode; the password field carries one of the two "
            "operating-mode guard constants.");
  reworded.desc = "Puts the MCU into an operating mode.";
  EXPECT_NE(reworded, COMMANDTYPE_SET_NURVBUS_OP_MODE);
  EXPECT_NE(reworded.hash(), COMMANDTYPE_SET_NURVBUS_OP_MODE.hash());
  // Name lookup is exact and case-sensitive, because the row is named CPUQuery.
  EXPECT_THROW(command_type_by_name("CpuQuery"), builtin::KeyError);
  // All 196 rows are distinct values, so none of them collapse in a hash set.
  std::unordered_set<NurvbusCommandType> rows(std::begin(COMMAND_TYPES), std::end(COMMAND_TYPES));
  EXPECT_EQ(rows.size(), 196u);
}

// A record iterates its values in signature order, each held as the int64 alternative. The named
// accessors and field() read the same stored values.
TEST(Records, CPUQueryResponseIteratesItsSevenValuesInOrder) {
  CPUQueryResponse reply(0x20, 1, 0, 1, 0x1200, 0, 512);
  std::vector<std::int64_t> seen;
  for (const auto& value : reply) seen.push_back(std::get<std::int64_t>(value));
  EXPECT_EQ(seen, (std::vector<std::int64_t>{0x20, 1, 0, 1, 0x1200, 0, 512}));
  EXPECT_EQ(reply.cpu_type(), 0x1200);
  EXPECT_EQ(reply.packet_max_len(), 512);
  EXPECT_EQ(std::get<std::int64_t>(reply.field("crc_type")), 0);
  std::vector<std::string_view> names;
  for (const auto& s : reply.get_signatures()) names.push_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string_view>{"flags", "num_interfaces", "crc_type",
                                                  "main_cpu_addr", "cpu_type",
                                                  "default_lvl2_format", "packet_max_len"}));
}

TEST(Records, PositionsCountFromEitherEndAndFailBeyond) {
  GetDebugDataResponse reply(7, Bytes(16, 0xAB), 99);
  struct Case {
    std::ptrdiff_t position;
    IdiomaticDatum expected;
  };
  // Non-negative positions count from the front and negative ones from the back. With three
  // values, -1 is index 2 and -3 is index 0.
  const Case cases[] = {{0, std::int64_t{7}}, {2, std::int64_t{99}}, {-1, std::int64_t{99}},
                        {-3, std::int64_t{7}}, {1, Bytes(16, 0xAB)}};
  for (const auto& c : cases) EXPECT_EQ(reply[c.position], c.expected) << c.position;
  // With three values, 3, -4 and 100 are out of range, and at() throws IndexError.
  for (std::ptrdiff_t bad : {3, -4, 100}) EXPECT_THROW(reply.at(bad), builtin::IndexError) << bad;
  // field() with a name that is not in the signature throws KeyError.
  EXPECT_THROW(reply.field("sha1"), builtin::KeyError);
}

TEST(Records, DigestRepliesAreReadAsElementZeroWhateverTheFieldName) {
  // Both replies have a single bin field under different names, so position 0 reads the digest
  // whatever the type.
  const Bytes digest(20, 0x5A);
  GetSettingsSha1Response settings(digest);
  GetDebugHashDefResponse debug(digest);
  EXPECT_EQ(std::get<Bytes>(settings[0]), digest);
  EXPECT_EQ(std::get<Bytes>(debug[0]), digest);
  EXPECT_EQ(debug.dbg_def_sha1(), digest);
  EXPECT_EQ(settings.sha1(), digest);
}

TEST(Records, EqualityNeedsTheSameRecordTypeAndValues) {
  // A command with no fields has size zero, and two such commands are equal and hash alike.
  EXPECT_EQ(CPUQueryCommand(), CPUQueryCommand());
  EXPECT_EQ(CPUQueryCommand().hash(), CPUQueryCommand().hash());
  EXPECT_EQ(CPUQueryCommand().size(), 0u);
  EXPECT_EQ(DetectCpusCommand(1), DetectCpusCommand(1));
  EXPECT_NE(DetectCpusCommand(1), DetectCpusCommand(2));
  // Same row, other direction; same code, other row.
  EXPECT_NE(static_cast<const NurvbusBody&>(DetectCpusCommand(1)),
            static_cast<const NurvbusBody&>(DetectCpusResponse(1)));
  EXPECT_NE(static_cast<const NurvbusBody&>(ZvTxMbDbExtFlashSectorEraseCommand(5)),
            static_cast<const NurvbusBody&>(DetectCpusCommand(5)));
  // BodyHash lets records serve as keys in hash containers. Two equal commands collapse to one
  // entry.
  std::unordered_set<DetectCpusCommand, BodyHash> set{DetectCpusCommand(1), DetectCpusCommand(1)};
  EXPECT_EQ(set.size(), 1u);
}

TEST(Records, ConstructionChecksNoValuesButTheirNumber) {
  // A text where an integer belongs is kept; the frame layer refuses it when packing.
  DetectCpusCommand odd(std::string("x"));
  EXPECT_THROW(odd.next_nurvbus_address(), builtin::TypeError);
  // Both calls give the wrong count: no values for a one-field command, and one value for the
  // seven-field CPUQuery reply.
  EXPECT_THROW(DetectCpusCommand(from_values, {}), builtin::TypeError);
  EXPECT_THROW(CMDTYPE_TO_REPCLS.at(COMMANDTYPE_CPU_QUERY).make({std::int64_t{1}}),
               builtin::TypeError);
}

TEST(Records, BuiltByFieldName) {
  // make_by_name takes values keyed by field name in any order and places them in signature order,
  // here new_mode then password.
  auto cmd = make_by_name<SetNurvbusOpModeCommand>(
      {{"password", std::int64_t{0x01020304}}, {"new_mode", std::int64_t{10}}});
  EXPECT_EQ(cmd, SetNurvbusOpModeCommand(10, 0x01020304));
  // A missing name or an extra name each throws TypeError.
  EXPECT_THROW(make_by_name<SetNurvbusOpModeCommand>({{"new_mode", std::int64_t{10}}}),
               builtin::TypeError);
  EXPECT_THROW(make_by_name<SetNurvbusOpModeCommand>({{"new_mode", std::int64_t{10}},
                                                      {"password", std::int64_t{1}},
                                                      {"mode", std::int64_t{1}}}),
               builtin::TypeError);
}

TEST(Records, BodyItselfHasNoSignatures) {
  struct Probe : BaseNurvbusCommand {
    Probe() : BaseNurvbusCommand(COMMANDTYPE_CPU_QUERY, std::vector<IdiomaticDatum>{}) {}
    // This override calls the base NurvbusBody version directly, which throws NotImplementedError.
    Signatures get_signatures() const override { return NurvbusBody::get_signatures(); }
  };
  EXPECT_THROW(Probe().get_signatures(), builtin::NotImplementedError);
}

TEST(Records, ValuesPrintInTheirQuotedForm) {
  struct Case {
    IdiomaticDatum value;
    const char* printed;
  };
  // Sequences print as tuples, with a trailing comma when there is one element. Bytes print as a
  // b-prefixed double-quoted literal with lowercase \x escapes for bytes that are not printable.
  // Text prints double-quoted.
  const Case cases[] = {
      {std::int64_t{-5}, "-5"},
      {std::vector<std::int64_t>{}, "()"},
      {std::vector<std::int64_t>{7}, "(7,)"},
      {std::vector<std::int64_t>{1, 2}, "(1, 2)"},
      {Bytes{0x01, 'A', '\'', 0xFF}, "b\"\\x01A'\\xff\""},
      {std::string("it's"), "\"it's\""},
  };
  for (const auto& c : cases) EXPECT_EQ(repr(c.value), c.printed);
  // A ProtocolDatum prints the same way as the IdiomaticDatum it holds.
  EXPECT_EQ(repr(ProtocolDatum{std::int64_t{3}}), "3");
}

// The rows that the program sends or reads, written out from the protocol's table of them, so
// that a wrong type, length, order or name of one field fails here.
struct UsedRow {
  // This code is parsed from the first column as hexadecimal.
  std::uint16_t code;
  std::string name;
  // There is one entry per field, in the notation that written() produces; the table writes "none"
  // for an empty list.
  std::vector<std::string> args;
  std::vector<std::string> reps;
  // The value is true only when the table cell is exactly "yes".
  bool pass_fail;
};

// Strips spaces, and only spaces, from both ends. An empty text or one made only of spaces gives
// an empty string.
std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Splits on sep and trims each part. An empty text gives no parts, and getline adds no empty part
// after a trailing separator.
std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, sep);) parts.push_back(trim(part));
  return parts;
}

std::vector<std::string> field_list(const std::string& text) {
  if (text == "none") return {};
  return split(text, ',');
}

std::vector<UsedRow> read_used_rows() {
  // REVOZIZ_SOURCE_DIR is a string macro that is concatenated with the path, so the file is read
  // from the source tree rather than the working directory.
  std::ifstream in(REVOZIZ_SOURCE_DIR "/tests/revoziz/gen/used_rows.txt");
  EXPECT_TRUE(in) << "used_rows.txt not found";
  std::vector<UsedRow> rows;
  for (std::string line; std::getline(in, line);) {
    // Blank lines and lines starting with # are skipped.
    if (line.empty() || line[0] == '#') continue;
    const auto cells = split(line, '|');
    // Each data line needs five |-separated cells: hex code, name, arguments, replies and
    // pass_fail. A malformed line fails the test but is skipped so that the other rows still load.
    EXPECT_EQ(cells.size(), 5u) << line;
    if (cells.size() != 5) continue;
    rows.push_back({static_cast<std::uint16_t>(std::stoul(cells[0], nullptr, 16)), cells[1],
                    field_list(cells[2]), field_list(cells[3]), cells[4] == "yes"});
  }
  return rows;
}

// A signature in the table's notation: "name type", "name type[N]" or "name type[rest]".
std::vector<std::string> written(Signatures signatures) {
  std::vector<std::string> out;
  for (const auto& s : signatures) {
    std::string text = std::string(s.name) + " " + std::string(to_string(s.type_id));
    // For example, a u16 array of 8 elements becomes "name u16[8]" and a rest bin field becomes
    // "name bin[rest]".
    if (s.array_len == UNDEFINED_ARRAY_LEN)
      text += "[rest]";
    else if (s.array_len != NOT_AN_ARRAY)
      text += "[" + std::to_string(s.array_len) + "]";
    out.push_back(text);
  }
  return out;
}

TEST(Catalogue, RowsWithALayoutMatchTheProtocolTable) {
  const auto used = read_used_rows();
  // The table lists 49 rows. Each must match the catalogue row, the command class's signatures and
  // the reply class.
  ASSERT_EQ(used.size(), 49u);
  std::set<std::string> named;
  for (const auto& want : used) {
    SCOPED_TRACE(want.name);
    named.insert(want.name);
    const NurvbusCommandType& row = command_type_by_name(want.name);
    EXPECT_EQ(row.code, want.code);
    EXPECT_EQ(row.pass_fail, want.pass_fail);
    EXPECT_TRUE(row.layout_given);
    EXPECT_EQ(written(row.args), want.args);
    EXPECT_EQ(written(row.reps), want.reps);
    const std::size_t i = row_index(row);
    // COMMAND_CLASSES is indexed like COMMAND_TYPES, so a row's position also finds its command
    // class.
    EXPECT_EQ(written(COMMAND_CLASSES[i].get_signatures()), want.args);
    const ResponseClass& reply = CMDTYPE_TO_REPCLS.at(row);
    EXPECT_EQ(reply.name, want.name + "Response");
    EXPECT_EQ(written(reply.get_signatures()), want.reps);
  }
  // No other row claims a layout.
  for (const auto& row : COMMAND_TYPES) {
    if (row.layout_given) {
      EXPECT_TRUE(named.count(std::string(row.name))) << row.name;
    }
  }
}

TEST(CommonTypeID, TextsRoundTripAndUnknownTextsAreLookupErrors) {
  // COMMON_TYPE_IDS lists every type text, and each one parses and prints back unchanged.
  for (std::string_view text : COMMON_TYPE_IDS) EXPECT_EQ(to_string(common_type_id(text)), text);
  EXPECT_EQ(common_type_id("u16"), CommonTypeID::u16);
  // A text that is not a type id throws LookupError.
  EXPECT_THROW(common_type_id("u64"), builtin::LookupError);
}

}  // namespace
}  // namespace revoziz::gen::nurvbus3c
