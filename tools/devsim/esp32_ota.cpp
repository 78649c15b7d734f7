/*
 * Handles the three OTA commands of an ESP32-C3 MCU against the Esp32Ota state kept per MCU
 * address under the MCU side's lock, and restarts such an MCU into the image an update produced.
 * BEGIN sizes and erases a partition buffer, WRITE ANDs bytes into it and marks them written, and
 * END checks that every byte was written and that the image starts with the magic byte, then moves
 * the buffer into next_boot. restart_esp32 must run at each reset: it moves next_boot into running
 * and picks the reported version by the image's SHA-256. read_esp32_ota builds the behaviour
 * settings from a profile.
 */
#include "tools/devsim/esp32_ota.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cmath>

#include "revoziz/util/clock.hpp"
#include "tools/devsim/json_fields.hpp"
#include "tools/devsim/mcu.hpp"

namespace devsim {

namespace {

constexpr std::uint16_t OTA_BEGIN = 0x0821;
constexpr std::uint16_t OTA_WRITE = 0x0822;
constexpr std::uint16_t OTA_END = 0x0823;
constexpr int ESP32_C3 = 0x1600;
constexpr std::uint8_t IMAGE_MAGIC = 0xE9;  // first byte of every ESP32 application image
constexpr std::uint32_t ERASE_BLOCK = 0x10000;
constexpr std::uint8_t PRE_RESULT_MORE_TIME = 0;
// One pre-result covers at most this much of the erase, plus a margin: its extra time is a
// single byte of 100 ms.
constexpr double ANNOUNCED_STEP = 20.0;
constexpr double ANNOUNCED_MARGIN = 1.0;
constexpr std::int64_t MAX_TIMES = 100000;

using Kind = Esp32OtaStep::Kind;

// Reads the first four payload bytes as a little-endian word; each caller checks that the payload
// holds at least four bytes first.
std::uint32_t le32(const Bytes& payload) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(payload[i]) << (8 * i);
  return value;
}

// The status goes out as the four little-endian bytes of its two's-complement pattern, so an
// end_status of -1 arrives as FF FF FF FF.
Bytes status_bytes(std::int32_t status) {
  const auto u = static_cast<std::uint32_t>(status);
  return Bytes{static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8), static_cast<std::uint8_t>(u >> 16),
               static_cast<std::uint8_t>(u >> 24)};
}

// Drops the update in progress, so WRITE answers NOK until the next BEGIN; ended and next_boot are
// left to the callers.
void close_update(Esp32Ota& ota) {
  ota.size.reset();
  ota.partition.clear();
  ota.written.clear();
}

}  // namespace

std::string sha256_hex(revoziz::ByteView data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // EVP_Digest sets `length` to 32 for SHA-256, so the loop yields 64 lower-case hex characters,
  // the form read_esp32_ota requires of the images keys.
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += HEX[digest[i] >> 4];
    out += HEX[digest[i] & 0x0F];
  }
  return out;
}

void restart_esp32(McuData& data) {
  auto& ota = data.esp32_ota;
  close_update(ota);
  ota.ended = false;
  // Without an image accepted by END, the running image and the reported versions stay as they
  // were.
  if (!ota.next_boot) return;
  ota.running = std::move(ota.next_boot);
  ota.next_boot.reset();
  // An empty table leaves the versions untouched. A non-empty one clears both and sets them only
  // when the booted image's digest is listed, so an unlisted image reports no version.
  if (ota.images.empty()) return;
  const auto it = ota.images.find(sha256_hex(*ota.running));
  data.version1.reset();
  data.version2.reset();
  if (it != ota.images.end()) {
    data.version1 = it->second;
    data.version2 = it->second;
  }
}

void McuSide::install_esp32_ota() {
  device_.on(OTA_BEGIN, [this](Device& dev, const McuProfile& mcu, const Frame& f) -> std::optional<Reply> {
    // Another CPU type answers NOK before any state is touched or recorded.
    if (mcu.cpu_type != ESP32_C3) return Reply::nok();
    if (f.payload.size() != 4) return Reply::fail();
    const std::uint32_t size = le32(f.payload);
    double erase = 0;
    bool announce = false, lost = false;
    {
      std::lock_guard guard(mutex_);
      auto& ota = mcus_[mcu.address].esp32_ota;
      // The step is recorded before the size checks, so a refused BEGIN still shows in steps with
      // the size asked for.
      ota.steps.push_back({Kind::BEGIN, 0, size, 0});
      if (size == 0 || size > ota.partition_size) return Reply::fail();
      // A BEGIN abandons any update in progress and starts from an erased partition.
      lost = ++ota.begins == ota.lose_begin_reply;
      ota.size = size;
      ota.partition.assign(size, 0xFF);
      ota.written.assign(size, false);
      ota.ended = false;
      // Erase time is charged per started 64 KiB block: at 0.25 s per block, a size of 0x30000
      // gives 3 blocks and 0.75 s, and 0x30001 gives 4 blocks and 1.0 s.
      erase = ota.erase_seconds_per_64k * ((size + ERASE_BLOCK - 1) / ERASE_BLOCK);
      // Announcing needs both the profile setting and a device on bus version 4 or later.
      announce = ota.announce && dev.profile().bus_version >= 4;
    }
    // The erase runs on the injectable clock, outside the lock: a test's manual clock moves on
    // at once, the command and benchmarks wait for real.
    for (double left = erase; left > 0; left -= ANNOUNCED_STEP) {
      // The erase is slept in slices of at most 20 s: 45 s sleeps 20, 20 and 5.
      const double step = std::min(left, ANNOUNCED_STEP);
      if (announce) {
        // Extra time is in 100 ms units with a 1 s margin: a 0.75 s slice announces ceil(17.5) =
        // 18, and a full 20 s slice announces 210, which still fits the byte.
        const auto extra = static_cast<std::uint8_t>(std::ceil((step + ANNOUNCED_MARGIN) * 10));
        dev.send_frame(0, CODE_PRE_RESULT, Bytes{PRE_RESULT_MORE_TIME, extra, 0, 0}, mcu.crc_type);
      }
      revoziz::util::clock()->sleep(step);
    }
    // The reply is dropped only after the erase and its delay, so the state already holds the
    // fresh partition.
    if (lost) return std::nullopt;
    return Reply::ok(OTA_BEGIN);
  });

  device_.on(OTA_WRITE, [this](Device&, const McuProfile& mcu, const Frame& f) -> std::optional<Reply> {
    if (mcu.cpu_type != ESP32_C3) return Reply::nok();
    // The payload is a 4-byte offset followed by the data. Exactly four bytes is a zero-length
    // write that passes the checks and is counted.
    if (f.payload.size() < 4) return Reply::fail();
    std::lock_guard guard(mutex_);
    auto& ota = mcus_[mcu.address].esp32_ota;
    const std::uint32_t offset = le32(f.payload);
    const auto length = static_cast<std::uint32_t>(f.payload.size() - 4);
    ota.steps.push_back({Kind::WRITE, offset, length, 0});
    // Without a BEGIN since the last END or reset, WRITE answers NOK.
    if (!ota.size) return Reply::nok();
    // The check uses subtraction so that offset + length cannot wrap: with size 100, offset 90 and
    // 20 bytes fails because 20 > 10.
    if (offset > *ota.size || length > *ota.size - offset) return Reply::fail();
    // Only writes that pass the checks count toward lose_write_reply.
    const bool lost = ++ota.writes == ota.lose_write_reply;
    // Programming clears bits, as on NOR flash: the same bytes written twice stay as they were.
    for (std::uint32_t i = 0; i < length; ++i) {
      ota.partition[offset + i] &= f.payload[4 + i];
      ota.written[offset + i] = true;
    }
    if (lost) return std::nullopt;
    return Reply::ok(OTA_WRITE);
  });

  device_.on(OTA_END, [this](Device&, const McuProfile& mcu, const Frame&) -> std::optional<Reply> {
    if (mcu.cpu_type != ESP32_C3) return Reply::nok();
    std::lock_guard guard(mutex_);
    auto& ota = mcus_[mcu.address].esp32_ota;
    std::int32_t status = 0;
    if (!ota.size) {
      // With no update open, END answers 0 again after a successful END and ESP32_OTA_NOT_BEGUN
      // otherwise, so a retried END whose reply was lost still succeeds.
      status = ota.ended ? 0 : ESP32_OTA_NOT_BEGUN;
    } else {
      const bool whole = std::all_of(ota.written.begin(), ota.written.end(), [](bool w) { return w; });
      // Every byte must have been written, with written 0xFF bytes counting, and the first must be
      // IMAGE_MAGIC. end_status then replaces whatever the check found.
      status = whole && ota.partition[0] == IMAGE_MAGIC ? 0 : ESP32_OTA_VALIDATE_FAILED;
      if (ota.end_status) status = *ota.end_status;
      if (status == 0) {
        // Only a zero status hands the partition to next_boot; any other status discards the
        // update.
        ota.next_boot = std::move(ota.partition);
        ota.ended = true;
      }
      close_update(ota);
    }
    // END is recorded after the outcome is known, with the status it answers.
    ota.steps.push_back({Kind::END, 0, 0, status});
    return Reply::ok(OTA_END, status_bytes(status));
  });
}

Esp32Ota read_esp32_ota(const json_fields::Object& object,
                        const std::function<Version(const json_fields::Object&)>& version) {
  // Any key outside this list is refused, so a misspelt setting does not pass unnoticed.
  object.only({"partition_size", "erase_ms_per_64k", "announce", "images", "lose_begin_reply", "lose_write_reply",
               "end_status"});
  Esp32Ota out;
  out.partition_size = static_cast<std::uint32_t>(object.integer("partition_size", out.partition_size, 1, 0xFFFFFFFF));
  // The profile gives milliseconds per 64 KiB (0 to 60000, default 250), stored as seconds: 250
  // becomes 0.25.
  out.erase_seconds_per_64k = static_cast<double>(object.integer("erase_ms_per_64k", 250, 0, 60000)) / 1000.0;
  out.announce = object.boolean("announce", true);
  if (const auto table = object.object("images")) {
    for (const auto& [digest, value] : object.find("images")->items()) {
      const std::string where = table->where(digest);
      std::string key = digest;
      // Keys are folded to lower case to match sha256_hex. Two keys that differ only in case land
      // on the same entry, and the later one wins.
      std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
      if (key.size() != 64 || key.find_first_not_of("0123456789abcdef") != std::string::npos) {
        json_fields::bad(where, "is not named by a SHA-256 in hexadecimal");
      }
      out.images[key] = version(json_fields::Object(value, where));
    }
  }
  out.lose_begin_reply = static_cast<int>(object.integer("lose_begin_reply", 0, 0, MAX_TIMES));
  out.lose_write_reply = static_cast<int>(object.integer("lose_write_reply", 0, 0, MAX_TIMES));
  // Any 32-bit signed value is taken; leaving the key out keeps END's own check.
  if (const auto status = object.optional_integer("end_status", INT32_MIN, INT32_MAX)) {
    out.end_status = static_cast<std::int32_t>(*status);
  }
  return out;
}

}  // namespace devsim
