// The settings file's container: the encrypted form ("settings-e1", vector, AES-256-CBC) and the
// decoding of file bytes into a document (JSON text, encrypted or plain MessagePack).
#pragma once

#include <string>
#include <string_view>

#include "revoziz/util/bytes.hpp"
#include "revoziz/util/doc/value.hpp"
#include "revoziz/util/process_setting.hpp"

namespace revoziz::devset {

inline constexpr std::string_view MAGIC_WORD = "settings-e1";
inline constexpr std::size_t IV_SIZE = 16;
inline constexpr std::size_t KEY_SIZE = 32;

// Deployment setting: the settings-file key, 32 ASCII characters (builtin::ValueError
// otherwise). Installed once for the whole process.
void configure_settings_file_key(std::string key);

// Installs a key for one scope and restores the previous one (tests).
class ScopedSettingsFileKey {
 public:
  explicit ScopedSettingsFileKey(std::string key);

 private:
  util::ScopedSetting<std::string> scope_;
};

// The plain bytes of an encrypted file. InvalidFileError "Invalid encrypted settings format."
// without the magic word; InvalidFileError for a ciphertext that does not decrypt (length, key,
// padding); RevozizException when no key is configured.
Bytes decrypt(ByteView data);

// Whether the bytes begin with MAGIC_WORD.
bool starts_with_magic(ByteView data) noexcept;

// MAGIC_WORD, a vector from the system's cryptographic random source and the bytes padded by
// PKCS 7 and encrypted under the settings-file key.
Bytes encrypt(ByteView plain);

// The decoded document: bytes beginning with the magic word are decrypted and then one
// MessagePack document; otherwise valid UTF-8 is JSON and anything else one MessagePack document
// (keys of any type). The magic word is ASCII, so it is tested before the text test. Format
// failures are InvalidFormatError.
util::doc::Value interpret_raw_data(ByteView data);

}  // namespace revoziz::devset
