#include "revoziz/devset/container.hpp"

#include <gtest/gtest.h>

#include <string>

#include "revoziz/devset/settings_fixtures.hpp"
#include "revoziz/exceptions.hpp"
#include "revoziz/temp_folder.hpp"
#include "revoziz/util/doc/read.hpp"

namespace revoziz::devset {
namespace {

using util::doc::Map;
using util::doc::Value;
using namespace devset::testing;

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
  // Too short for the head and one block, and ASCII after the magic word: still the cipher's
  // refusal, never read as JSON text.
  for (std::string_view text : {"settings-e1", "settings-e1 0123456789abcdef",
                                "settings-e1 0123456789abcdef0123456789abcdef"}) {
    EXPECT_THROW(interpret_raw_data(as_bytes(text)), InvalidFileError) << text;
  }
}

TEST(SettingsContainer, EncryptsForTheOpensslCommand) {
  ScopedSettingsFileKey key{std::string(KEY)};
  revoziz::testing::TempFolder tmp;
  for (std::size_t size : {0u, 1u, 15u, 16u, 17u, 100u}) {
    Bytes plain(size);
    for (std::size_t i = 0; i < size; ++i) plain[i] = static_cast<std::uint8_t>(i * 7);
    const Bytes file = encrypt(plain);
    EXPECT_TRUE(starts_with_magic(file));
    EXPECT_EQ((file.size() - MAGIC_WORD.size() - IV_SIZE) % 16, 0u);
    EXPECT_EQ(openssl_decrypted(file, tmp.path()), plain) << size;
    EXPECT_EQ(decrypt(file), plain);
  }
  // A fresh vector for every file.
  EXPECT_NE(encrypt(Bytes{1, 2, 3}), encrypt(Bytes{1, 2, 3}));
}

}  // namespace
}  // namespace revoziz::devset
