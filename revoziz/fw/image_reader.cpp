/*
 * Turns Intel HEX or S-record text into one flat byte image, and passes any other data through as
 * raw bytes. Each text reader first checks that the whole text is printable, then splits it into
 * trimmed lines. It decodes and validates each record and hands every data record, at its absolute
 * address, to an ImageBuilder. The builder tracks the lowest and highest address and refuses a
 * span above max_span as soon as a record exceeds it. build() therefore allocates at most max_span
 * bytes, then copies the records in file order over a 0xFF fill.
 */
#include "revoziz/fw/image_reader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "revoziz/exceptions.hpp"
#include "revoziz/fw/package.hpp"
#include "revoziz/util/text.hpp"

namespace revoziz::fw {

namespace {

struct Chunk {
  std::uint64_t address;
  Bytes data;
};

// Gathers data records and lays them out flat once all are known.
class ImageBuilder {
 public:
  ImageBuilder(const char* format, std::uint64_t max_span) : format_(format), max_span_(max_span) {}

  void add(std::uint64_t address, ByteView data) {
    // Empty records are skipped so that they cannot widen the span.
    if (data.empty()) return;
    const std::uint64_t end = address + data.size();
    low_ = std::min(low_, address);
    high_ = std::max(high_, end);
    if (high_ - low_ > max_span_)
      throw InvalidFormatError(fmt::format("The {} image spans more than {} bytes.", format_,
                                           max_span_));
    chunks_.push_back({address, Bytes(data.begin(), data.end())});
  }

  FlatImage build() && {
    FlatImage image;
    // With no data records, the image is empty at address 0.
    if (chunks_.empty()) return image;
    image.start_address = low_;
    image.data.assign(static_cast<std::size_t>(high_ - low_), 0xFF);
    // Records are applied in file order: a later record overwrites an earlier one.
    for (const auto& chunk : chunks_)
      std::copy(chunk.data.begin(), chunk.data.end(),
                image.data.begin() + static_cast<std::ptrdiff_t>(chunk.address - low_));
    return image;
  }

 private:
  const char* format_;
  std::uint64_t max_span_;
  // Starts at the maximum so that the first record's address becomes the low bound.
  std::uint64_t low_ = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t high_ = 0;
  std::vector<Chunk> chunks_;
};

bool is_blank(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

int hex_value(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The lines of a text, without line ends and surrounding blanks; blank lines are skipped.
// Calls f(line_number, line) and stops when f returns false.
template <typename F>
void for_each_line(ByteView text, F&& f) {
  std::size_t pos = 0, number = 0;
  while (pos < text.size()) {
    std::size_t end = pos;
    while (end < text.size() && text[end] != '\n') ++end;
    // Blank lines still count, so reported numbers match the file's own line numbers; trimming
    // also drops a CR before the LF.
    ++number;
    std::size_t a = pos, b = end;
    while (a < b && is_blank(text[a])) ++a;
    while (b > a && is_blank(text[b - 1])) --b;
    if (b > a && !f(number, text.subspan(a, b - a))) return;
    // A last line without a newline ends with end equal to the size, and pos then passes the size,
    // which stops the loop.
    pos = end + 1;
  }
}

// Text editors may put a UTF-8 byte-order mark before the first record.
ByteView without_bom(ByteView text) noexcept {
  static constexpr std::uint8_t BOM[] = {0xEF, 0xBB, 0xBF};
  if (text.size() >= 3 && std::equal(std::begin(BOM), std::end(BOM), text.begin()))
    return text.subspan(3);
  return text;
}

// A text image is text throughout, also after its last record.
void require_text(const char* format, ByteView text) {
  const auto stray = std::find_if(text.begin(), text.end(), [](std::uint8_t c) {
    return !(is_blank(c) || (c >= 0x20 && c < 0x7F));
  });
  if (stray != text.end())
    throw InvalidFormatError(fmt::format("The {} image holds a byte that is not text at offset {}.",
                                         format, stray - text.begin()));
}

[[noreturn]] void bad_record(const char* format, std::size_t line, const char* what) {
  throw InvalidFormatError(fmt::format("Line {} of the {} image: {}.", line, format, what));
}

// Decodes the hex digits of a record after its lead characters.
Bytes decode_hex(const char* format, std::size_t line, ByteView digits) {
  if (digits.size() % 2 != 0) bad_record(format, line, "odd number of hex digits");
  Bytes out(digits.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int hi = hex_value(digits[2 * i]), lo = hex_value(digits[2 * i + 1]);
    if (hi < 0 || lo < 0) bad_record(format, line, "not a hex digit");
    // For example, the digits '3' and 'F' give 3 << 4 | 15 = 0x3F.
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return out;
}

std::uint8_t byte_sum(ByteView bytes) {
  unsigned sum = 0;
  for (auto b : bytes) sum += b;
  // The sum wraps modulo 256, the width of both formats' checksum bytes.
  return static_cast<std::uint8_t>(sum);
}

std::uint64_t big_endian(ByteView bytes) {
  std::uint64_t v = 0;
  // For example, the bytes 0x08 0x00 give 0x0800.
  for (auto b : bytes) v = v << 8 | b;
  return v;
}

constexpr const char* HEX = "Intel HEX";
constexpr const char* SREC = "S-record";

}  // namespace

ImageFormat detect_image_format(ByteView data) noexcept {
  data = without_bom(data);
  std::size_t i = 0;
  while (i < data.size() && is_blank(data[i])) ++i;
  if (i == data.size()) return ImageFormat::RAW;
  // Only the first line decides: text further on that is not a valid record is the reader's
  // error, never a reason to write the file to a device as it stands.
  for (std::size_t k = i; k < data.size() && data[k] != '\n'; ++k) {
    const std::uint8_t c = data[k];
    if (!(is_blank(c) || (c >= 0x20 && c < 0x7F))) return ImageFormat::RAW;
  }
  if (data[i] == ':') return ImageFormat::INTEL_HEX;
  if (data[i] == 'S' && i + 1 < data.size() && data[i + 1] >= '0' && data[i + 1] <= '9')
    return ImageFormat::SRECORD;
  return ImageFormat::RAW;
}

FlatImage read_intel_hex(ByteView text, std::uint64_t max_span) {
  ImageBuilder builder(HEX, max_span);
  text = without_bom(text);
  require_text(HEX, text);
  std::uint64_t base = 0;
  bool segmented = false;
  for_each_line(text, [&](std::size_t line, ByteView record) {
    if (record[0] != ':') bad_record(HEX, line, "a record must begin with ':'");
    const Bytes bytes = decode_hex(HEX, line, record.subspan(1));
    if (bytes.size() < 5) bad_record(HEX, line, "record too short");
    // Byte 0 counts the data bytes, bytes 1 and 2 hold the offset, byte 3 the type, then come the
    // data and one checksum byte: count + 5 bytes in all.
    if (bytes.size() != std::size_t{bytes[0]} + 5)
      bad_record(HEX, line, "record length does not match its count");
    // All bytes, the checksum included, must sum to 0 modulo 256; for example, ':00000001FF' sums
    // to 0x100.
    if (byte_sum(bytes) != 0) bad_record(HEX, line, "bad record checksum");
    const ByteView payload = ByteView(bytes).subspan(4, bytes[0]);
    const std::uint64_t offset = std::uint64_t{bytes[1]} << 8 | bytes[2];
    switch (bytes[3]) {
      case 0x00:
        if (segmented) {
          // Offsets wrap inside the 64 KiB segment.
          const std::size_t first = std::min<std::size_t>(payload.size(), 0x10000 - offset);
          builder.add(base + offset, payload.first(first));
          builder.add(base, payload.subspan(first));
        } else {
          if (base + offset + payload.size() > 0x100000000ull)
            bad_record(HEX, line, "data beyond the 32-bit address space");
          builder.add(base + offset, payload);
        }
        return true;
      case 0x01:
        // Returning false stops the line walk, so lines after the end-of-file record are not
        // parsed, although require_text has already checked them.
        return false;
      case 0x02:
      case 0x04:
        if (payload.size() != 2) bad_record(HEX, line, "address record must hold 2 bytes");
        segmented = bytes[3] == 0x02;
        // Type 02 shifts by 4 and type 04 by 16; for example, a 04 record holding 0x0800 sets base
        // to 0x08000000.
        base = big_endian(payload) << (segmented ? 4 : 16);
        return true;
      case 0x03:
      case 0x05:
        return true;
      default:
        bad_record(HEX, line, "unknown record type");
    }
  });
  return std::move(builder).build();
}

FlatImage read_srecord(ByteView text, std::uint64_t max_span) {
  ImageBuilder builder(SREC, max_span);
  text = without_bom(text);
  require_text(SREC, text);
  for_each_line(text, [&](std::size_t line, ByteView record) {
    if (record.size() < 2 || record[0] != 'S') bad_record(SREC, line, "a record must begin with 'S'");
    const int type = hex_value(record[1]);
    // The type is one hex digit, so A to F come out above 9 and are refused; S4 is refused as
    // well.
    if (type < 0 || type > 9 || type == 4) bad_record(SREC, line, "unknown record type");
    const Bytes bytes = decode_hex(SREC, line, record.subspan(2));
    // The count covers the address, data and checksum bytes, so a record has count + 1 bytes; for
    // example, 'S9030000FC' has count 3 and 4 bytes.
    if (bytes.empty() || bytes.size() != std::size_t{bytes[0]} + 1)
      bad_record(SREC, line, "record length does not match its count");
    // Address bytes for each type from S0 to S9; the 0 for S4 is never read, because S4 is refused
    // above.
    static constexpr std::size_t ADDRESS_WIDTH[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};
    const std::size_t width = ADDRESS_WIDTH[type];
    if (bytes.size() < 1 + width + 1) bad_record(SREC, line, "record too short");
    // Count, address, data and checksum must sum to 0xFF modulo 256; for example, 03 + 00 + 00 +
    // FC = 0xFF.
    if (byte_sum(bytes) != 0xFF) bad_record(SREC, line, "bad record checksum");
    const std::uint64_t address = big_endian(ByteView(bytes).subspan(1, width));
    const ByteView payload = ByteView(bytes).subspan(1 + width, bytes.size() - width - 2);
    if (type >= 1 && type <= 3) {
      // For example, an S1 record at 0xFFF0 with 32 bytes ends at 0x10010, past the 16-bit limit
      // of 0x10000, and is refused.
      if (address + payload.size() > (std::uint64_t{1} << (8 * width)))
        bad_record(SREC, line, "data beyond the address space of the record");
      builder.add(address, payload);
    }
    // S0, S5 and S6 pass here without adding data; S7 to S9 end the walk.
    return type < 7;
  });
  return std::move(builder).build();
}

FlatImage read_image(ByteView data, std::uint64_t max_span) {
  switch (detect_image_format(data)) {
    case ImageFormat::INTEL_HEX: return read_intel_hex(data, max_span);
    case ImageFormat::SRECORD: return read_srecord(data, max_span);
    case ImageFormat::RAW: break;
  }
  // Raw data is copied whole at address 0, and max_span is not applied to it.
  return FlatImage{Bytes(data.begin(), data.end()), 0};
}

FlatImage read_image_file(const std::filesystem::path& path, std::uint64_t max_span) {
  Bytes bytes;
  try {
    bytes = read_plain_file(path);
  } catch (const builtin::FileNotFoundError&) {
    // The new exception names the quoted path and keeps the original exception as its cause.
    throw builtin::FileNotFoundError(
        fmt::format("No such file: {}", util::quoted_literal(path.string())), std::current_exception());
  }
  return read_image(bytes, max_span);
}

}  // namespace revoziz::fw
