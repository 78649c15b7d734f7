// MessagePack through msgpack-cxx's event parser: it keeps its own explicit stack (no recursion)
// and never reads past the buffer, and building our tree from its events lets every container
// size be checked against the bytes that are left before anything is allocated.
#include <cstring>
#include <limits>

#include <fmt/format.h>
#include <msgpack.hpp>

#include "revoziz/exceptions.hpp"
#include "revoziz/util/doc/builder.hpp"
#include "revoziz/util/doc/read.hpp"
#include "revoziz/util/text.hpp"

namespace revoziz::util::doc {

namespace {

// Turns msgpack-cxx parse events into Builder calls. Each visit returns true to go on, and
// failures throw through Builder::fail instead of returning false.
class Visitor : public msgpack::null_visitor {
 public:
  Visitor(detail::Builder& b, std::size_t size) : b_(b), size_(size) {}

  bool visit_nil() { return put(Value()); }
  bool visit_boolean(bool v) { return put(Value(v)); }
  bool visit_positive_integer(std::uint64_t v) { return put(Value(static_cast<unsigned long long>(v))); }
  bool visit_negative_integer(std::int64_t v) { return put(Value(static_cast<long long>(v))); }
  bool visit_float32(float v) { return put(Value(static_cast<double>(v))); }
  bool visit_float64(double v) { return put(Value(v)); }
  // The length is checked before the copy, and the copy is checked for UTF-8, so a text that
  // passes always holds valid UTF-8.
  bool visit_str(const char* p, std::uint32_t n) {
    b_.check_string(n);
    std::string s(p, n);
    if (!is_valid_utf8(s)) b_.fail("a text that is not valid UTF-8.");
    return put(Value(std::move(s)));
  }
  // bin data is kept as Bytes with no UTF-8 check, which keeps bytes apart from texts.
  bool visit_bin(const char* p, std::uint32_t n) {
    b_.check_string(n);
    const auto* u = reinterpret_cast<const std::uint8_t*>(p);
    return put(Value(Bytes(u, u + n)));
  }
  bool visit_ext(const char*, std::uint32_t) { b_.fail("extension types are not supported."); }
  // size_ is the length of the whole input, so a header that claims 1000 items in a 10-byte buffer
  // fails here, before begin_array gets the count as a hint.
  bool start_array(std::uint32_t n) {
    // Every item takes at least one byte.
    if (n > size_) b_.fail(fmt::format("an array of {} items in {} bytes.", n, size_));
    b_.begin_array(n);
    return true;
  }
  bool end_array() {
    b_.end();
    return true;
  }
  bool start_map(std::uint32_t n) {
    // A map entry needs a key and a value of at least one byte each, so no more than size_/2
    // entries fit: with 10 bytes, 6 entries fail.
    if (n > size_ / 2) b_.fail(fmt::format("a map of {} entries in {} bytes.", n, size_));
    b_.begin_map(n);
    return true;
  }
  bool end_map() {
    b_.end();
    return true;
  }
  // Both error hooks throw through Builder::fail, so parse never returns normally after them.
  void parse_error(std::size_t, std::size_t error_offset) {
    b_.fail(fmt::format("malformed data at offset {}.", error_offset));
  }
  void insufficient_bytes(std::size_t, std::size_t) { b_.fail("truncated data."); }

 private:
  bool put(Value v) {
    b_.scalar(std::move(v));
    return true;
  }
  detail::Builder& b_;
  std::size_t size_;
};

}  // namespace

Value from_msgpack(ByteView data, const Limits& limits) {
  detail::Builder builder(limits, "MessagePack");
  if (data.empty()) builder.fail("no data.");
  Visitor visitor(builder, data.size());
  std::size_t offset = 0;
  bool ok = false;
  try {
    // On success, offset ends just past the first complete document.
    ok = msgpack::parse(reinterpret_cast<const char*>(data.data()), data.size(), offset, visitor);
  } catch (const msgpack::parse_error& e) {
    throw InvalidFormatError("Invalid MessagePack document: malformed data.",
                             std::current_exception());
  } catch (const msgpack::insufficient_bytes& e) {
    throw InvalidFormatError("Invalid MessagePack document: truncated data.",
                             std::current_exception());
  }
  if (!ok) builder.fail("malformed data.");
  // Trailing data fails: a 10-byte input whose document ends at offset 7 reports 3 bytes after the
  // document.
  if (offset != data.size()) {
    builder.fail(fmt::format("{} bytes after the document.", data.size() - offset));
  }
  return builder.take();
}

namespace {

// MessagePack lengths and counts are 32-bit, so anything longer cannot be written. This raises
// ValueError because the fault lies in the value, not in any input.
void check_size(std::size_t n) {
  if (n > std::numeric_limits<std::uint32_t>::max()) {
    throw builtin::ValueError("Value too large for MessagePack.");
  }
}

// msgpack-cxx packs a real with an integer value as an integer; a real must stay a real.
void pack_float64(msgpack::sbuffer& out, double d) {
  // memcpy takes the double's bit pattern into an integer without breaking aliasing rules.
  std::uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  // One type byte, then the eight bytes of the bit pattern, most significant first, the big-endian
  // order that MessagePack uses.
  char b[9];
  b[0] = static_cast<char>(0xCB);
  for (int i = 0; i < 8; ++i) b[1 + i] = static_cast<char>((bits >> (56 - 8 * i)) & 0xFF);
  out.write(b, sizeof b);
}

// Writes one value and recurses into arrays and maps, so the call depth follows the tree's
// nesting. Every length is checked before its header is written.
void pack(msgpack::packer<msgpack::sbuffer>& pk, msgpack::sbuffer& out, const Value& v) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, Null>) {
          pk.pack_nil();
        } else if constexpr (std::is_same_v<T, bool>) {
          x ? pk.pack_true() : pk.pack_false();
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          pk.pack_int64(x);
        } else if constexpr (std::is_same_v<T, std::uint64_t>) {
          pk.pack_uint64(x);
        } else if constexpr (std::is_same_v<T, double>) {
          // Reals skip the packer and append straight to out. Order is kept because the packer
          // writes into that same buffer.
          pack_float64(out, x);
        } else if constexpr (std::is_same_v<T, std::string>) {
          check_size(x.size());
          pk.pack_str(static_cast<std::uint32_t>(x.size()));
          pk.pack_str_body(x.data(), static_cast<std::uint32_t>(x.size()));
        } else if constexpr (std::is_same_v<T, Bytes>) {
          check_size(x.size());
          pk.pack_bin(static_cast<std::uint32_t>(x.size()));
          pk.pack_bin_body(reinterpret_cast<const char*>(x.data()),
                           static_cast<std::uint32_t>(x.size()));
        } else if constexpr (std::is_same_v<T, Array>) {
          check_size(x.size());
          pk.pack_array(static_cast<std::uint32_t>(x.size()));
          for (const auto& item : x) pack(pk, out, item);
        } else {
          check_size(x.size());
          pk.pack_map(static_cast<std::uint32_t>(x.size()));
          // Entries are written in stored order, key then value, so a map that is read and written
          // again keeps its file order.
          for (const auto& e : x) {
            pack(pk, out, e.key);
            pack(pk, out, e.value);
          }
        }
      },
      v.storage());
}

}  // namespace

Bytes to_msgpack(const Value& v) {
  msgpack::sbuffer buffer;
  msgpack::packer<msgpack::sbuffer> pk(buffer);
  pack(pk, buffer, v);
  const auto* p = reinterpret_cast<const std::uint8_t*>(buffer.data());
  return Bytes(p, p + buffer.size());
}

}  // namespace revoziz::util::doc
