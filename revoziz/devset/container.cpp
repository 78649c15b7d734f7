/*
 * Keeps a process-wide settings-file key and uses it to encrypt and decrypt the settings container
 * through OpenSSL's EVP interface. The container is laid out as the magic word, a 16-byte IV and
 * an AES-256-CBC body. Both encrypt and decrypt need a key installed first, through
 * configure_settings_file_key or ScopedSettingsFileKey. interpret_raw_data chooses decryption,
 * JSON or MessagePack from the leading bytes and a UTF-8 test.
 */
#include "revoziz/devset/container.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <memory>

#include "revoziz/exceptions.hpp"
#include "revoziz/util/doc/read.hpp"
#include "revoziz/util/process_setting.hpp"
#include "revoziz/util/text.hpp"

namespace revoziz::devset {

namespace {

util::ProcessSetting<std::string>& key_setting() {
  static util::ProcessSetting<std::string> setting;
  return setting;
}

void check_key(const std::string& key) {
  // An empty key passes the check; encrypt and decrypt then refuse to run, as no key is
  // configured.
  if (key.empty()) return;
  if (key.size() != KEY_SIZE) {
    throw builtin::ValueError("The settings-file key must have 32 characters.");
  }
  for (char c : key) {
    // With 32 ASCII characters, the key is exactly the 32 bytes that AES-256 takes as its key.
    if (static_cast<unsigned char>(c) > 0x7F) {
      throw builtin::ValueError("The settings-file key must be ASCII text.");
    }
  }
}

struct CipherFree {
  void operator()(EVP_CIPHER_CTX* c) const noexcept { EVP_CIPHER_CTX_free(c); }
};

}  // namespace

bool starts_with_magic(ByteView data) noexcept {
  return data.size() >= MAGIC_WORD.size() &&
         std::equal(MAGIC_WORD.begin(), MAGIC_WORD.end(), data.begin(),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

void configure_settings_file_key(std::string key) {
  check_key(key);
  key_setting().set(std::move(key));
}

ScopedSettingsFileKey::ScopedSettingsFileKey(std::string key)
    : scope_(key_setting(), (check_key(key), key)) {}

Bytes decrypt(ByteView data) {
  if (!starts_with_magic(data) || data.size() < MAGIC_WORD.size() + IV_SIZE) {
    throw InvalidFileError("Invalid encrypted settings format.");
  }
  const std::string key = key_setting().get();
  if (key.empty()) throw RevozizException("No settings-file key is configured.");
  const ByteView iv = data.subspan(MAGIC_WORD.size(), IV_SIZE);
  const ByteView body = data.subspan(MAGIC_WORD.size() + IV_SIZE);
  // A CBC ciphertext is a whole number of 16-byte blocks. The 1 << 30 limit keeps the size within
  // the int that EVP_DecryptUpdate takes.
  if (body.empty() || body.size() % 16 != 0 || body.size() > (std::size_t{1} << 30)) {
    throw InvalidFileError("The encrypted settings data is not a whole number of blocks.");
  }
  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) throw std::bad_alloc();
  // Leaves 16 bytes beyond the body for EVP's output. After success, the size is cut to n + tail,
  // which drops the padding.
  Bytes out(body.size() + 16);
  int n = 0;
  int tail = 0;
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr,
                         reinterpret_cast<const unsigned char*>(key.data()), iv.data()) != 1 ||
      EVP_DecryptUpdate(ctx.get(), out.data(), &n, body.data(), static_cast<int>(body.size())) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), out.data() + n, &tail) != 1) {
    // A wrong key or a damaged body shows up as a failure at any of the three steps, most often as
    // bad padding in the final step.
    throw InvalidFileError("Padding is incorrect: the settings file does not decrypt.");
  }
  out.resize(static_cast<std::size_t>(n + tail));
  return out;
}

Bytes encrypt(ByteView plain) {
  const std::string key = key_setting().get();
  if (key.empty()) throw RevozizException("No settings-file key is configured.");
  if (plain.size() > (std::size_t{1} << 30)) throw builtin::ValueError("Settings data too large.");
  Bytes out(MAGIC_WORD.begin(), MAGIC_WORD.end());
  out.resize(MAGIC_WORD.size() + IV_SIZE);
  if (RAND_bytes(out.data() + MAGIC_WORD.size(), static_cast<int>(IV_SIZE)) != 1) {
    throw RevozizException("The system's random source failed.");
  }
  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) throw std::bad_alloc();
  const std::size_t head = out.size();
  // Leaves room for the plain bytes plus one block of PKCS 7 padding. For example, 20 plain bytes
  // become 32 bytes of ciphertext.
  out.resize(head + plain.size() + 16);
  // Taken after the resize, so the pointer refers to the final buffer, where RAND_bytes wrote the
  // IV.
  const std::uint8_t* iv = out.data() + MAGIC_WORD.size();
  int n = 0;
  int tail = 0;
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr,
                         reinterpret_cast<const unsigned char*>(key.data()), iv) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out.data() + head, &n, plain.data(),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out.data() + head + n, &tail) != 1) {
    throw RevozizException("The settings data could not be encrypted.");
  }
  out.resize(head + static_cast<std::size_t>(n + tail));
  return out;
}

util::doc::Value interpret_raw_data(ByteView data) {
  // The magic word is checked first. Among other inputs, valid UTF-8 is read as JSON and anything
  // else as MessagePack.
  if (starts_with_magic(data)) return util::doc::from_msgpack(decrypt(data));
  if (util::is_valid_utf8(data)) {
    return util::doc::from_json(
        std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
  }
  return util::doc::from_msgpack(data);
}

}  // namespace revoziz::devset
