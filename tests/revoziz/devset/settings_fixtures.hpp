// Settings-file fixtures made by independent tools: MessagePack by Python's msgpack, the
// cipher by the openssl command.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "revoziz/devset/container.hpp"
#include "support/subprocess.hpp"

namespace revoziz::devset::testing {

// A dummy key for tests only; deployments configure their own.
inline constexpr std::string_view KEY = "0123456789abcdefghijklmnopqrstuv";
inline constexpr std::string_view IV_HEX = "000102030405060708090a0b0c0d0e0f";

inline Bytes as_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

inline Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_file(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::string key_hex() {
  std::string out;
  for (char c : KEY) out += fmt::format("{:02x}", static_cast<unsigned char>(c));
  return out;
}

// MessagePack of a Python expression, by Python's msgpack.
inline Bytes python_msgpack(const std::string& expression) {
  return as_bytes(revoziz::testing::run_process(
                      {"/usr/bin/python3", "-c",
                       "import sys, msgpack\nsys.stdout.buffer.write(msgpack.packb(" + expression +
                           ", use_bin_type=True))"})
                      .out);
}

// The container around the bytes, encrypted by the openssl command.
inline Bytes openssl_encrypted(const Bytes& plain, const std::filesystem::path& dir) {
  const std::filesystem::path in = dir / "plain", out = dir / "cipher";
  write_file(in, plain);
  const auto r = revoziz::testing::run_process({"openssl", "enc", "-aes-256-cbc", "-K", key_hex(),
                                                "-iv", std::string(IV_HEX), "-in", in.string(),
                                                "-out", out.string()});
  EXPECT_EQ(r.exit_status, 0);
  Bytes file = as_bytes(MAGIC_WORD);
  for (int i = 0; i < 16; ++i) file.push_back(static_cast<std::uint8_t>(i));
  const Bytes cipher = read_file(out);
  file.insert(file.end(), cipher.begin(), cipher.end());
  return file;
}

// The plain bytes of a file the library encrypted, decrypted by the openssl command with the
// vector taken from the file.
inline Bytes openssl_decrypted(const Bytes& file, const std::filesystem::path& dir) {
  const std::size_t head = MAGIC_WORD.size() + IV_SIZE;
  EXPECT_GE(file.size(), head);
  std::string iv;
  for (std::size_t i = MAGIC_WORD.size(); i < head; ++i) iv += fmt::format("{:02x}", file[i]);
  const std::filesystem::path in = dir / "cipher", out = dir / "plain";
  write_file(in, Bytes(file.begin() + static_cast<std::ptrdiff_t>(head), file.end()));
  const auto r = revoziz::testing::run_process({"openssl", "enc", "-d", "-aes-256-cbc", "-K",
                                                key_hex(), "-iv", iv, "-in", in.string(), "-out",
                                                out.string()});
  EXPECT_EQ(r.exit_status, 0);
  return read_file(out);
}

}  // namespace revoziz::devset::testing
