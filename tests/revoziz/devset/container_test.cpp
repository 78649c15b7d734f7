#include "revoziz/devset/container.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include <fmt/format.h>

#include "revoziz/exceptions.hpp"
#include "revoziz/temp_folder.hpp"
#include "revoziz/util/doc/read.hpp"
#include "support/subprocess.hpp"

namespace revoziz::devset {
namespace {

namespace fs = std::filesystem;
using util::doc::Map;
using util::doc::Value;

// A dummy key for tests only; deployments configure their own.
constexpr std::string_view KEY = "0123456789abcdefghijklmnopqrstuv";
constexpr std::string_view IV_HEX = "000102030405060708090a0b0c0d0e0f";

Bytes as_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// MessagePack by Python's msgpack.
Bytes python_msgpack(const std::string& expression) {
  return as_bytes(revoziz::testing::run_process(
                      {"/usr/bin/python3", "-c",
                       "import sys, msgpack\nsys.stdout.buffer.write(msgpack.packb(" + expression +
                           ", use_bin_type=True))"})
                      .out);
}

// The container around the bytes, encrypted by the openssl command.
Bytes openssl_encrypted(const Bytes& plain, const fs::path& dir) {
  const fs::path in = dir / "plain", out = dir / "cipher";
  std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(plain.data()),
                                            static_cast<std::streamsize>(plain.size()));
  std::string key_hex;
  for (char c : KEY) key_hex += fmt::format("{:02x}", static_cast<unsigned char>(c));
  const auto r = revoziz::testing::run_process({"openssl", "enc", "-aes-256-cbc", "-K", key_hex,
                                                "-iv", std::string(IV_HEX), "-in", in.string(),
                                                "-out", out.string()});
  EXPECT_EQ(r.exit_status, 0);
  Bytes file = as_bytes(MAGIC_WORD);
  for (int i = 0; i < 16; ++i) file.push_back(static_cast<std::uint8_t>(i));
  const Bytes cipher = read_file(out);
  file.insert(file.end(), cipher.begin(), cipher.end());
  return file;
}

TEST(SettingsContainer, DecodesJsonPlainAndEncryptedMessagePack) {
  ScopedSettingsFileKey key{std::string(KEY)};
  revoziz::testing::TempFolder tmp;
  const Value expected = Map{{"header", Map{{"schema_version", 3}}}, {"values", Map{}}};
  EXPECT_EQ(interpret_raw_data(as_bytes(R"({"header": {"schema_version": 3}, "values": {}})")),
            expected);
  const Bytes packed = python_msgpack("{'header': {'schema_version': 3}, 'values': {}}");
  EXPECT_EQ(interpret_raw_data(packed), expected);
  EXPECT_EQ(interpret_raw_data(openssl_encrypted(packed, tmp.path())), expected);
  // Keys of any kind are allowed in settings documents.
  EXPECT_EQ(interpret_raw_data(python_msgpack("{1: 2}")), (Value(Map{{1, 2}})));
}

TEST(SettingsContainer, RefusesDamagedInput) {
  ScopedSettingsFileKey key{std::string(KEY)};
  revoziz::testing::TempFolder tmp;
  // A JSON syntax error is not retried as MessagePack.
  EXPECT_THROW(interpret_raw_data(as_bytes("{\"header\": ")), InvalidFormatError);
  Bytes trailing = python_msgpack("{'a': 1}");
  trailing.push_back(0xC1);
  EXPECT_THROW(interpret_raw_data(trailing), InvalidFormatError);

  Bytes encrypted = openssl_encrypted(python_msgpack("{'a': 1}"), tmp.path());
  encrypted.pop_back();  // no longer a multiple of 16 after the 27-byte head
  EXPECT_THROW(decrypt(encrypted), InvalidFileError);
  try {
    decrypt(as_bytes("settings-x1 and more than sixteen bytes"));
    FAIL();
  } catch (const InvalidFileError& e) {
    EXPECT_EQ(e.message(), "Invalid encrypted settings format.");
  }
  {
    ScopedSettingsFileKey other{"vutsrqponmlkjihgfedcba9876543210"};
    EXPECT_THROW(interpret_raw_data(openssl_encrypted(python_msgpack("{'a': 1}"), tmp.path())),
                 InvalidFormatError);
  }
  EXPECT_THROW(configure_settings_file_key("too short"), builtin::ValueError);
}

}  // namespace
}  // namespace revoziz::devset
