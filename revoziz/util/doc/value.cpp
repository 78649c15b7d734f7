/*
 * Implements the document tree's containers, typed accessors, equality, total order and printing.
 * Map keeps its entries in a vector and finds a key by a linear scan with Value equality. Value
 * holds one variant, and an unsigned integer that fits int64 is stored as int64, so each integer
 * value has one storage for equality and compare to work with. Accessors throw builtin::TypeError
 * on the wrong kind and builtin::ValueError on an integer out of range. repr and node_count walk
 * the tree recursively, and repr stops growing its output once the limit is passed.
 */
#include "revoziz/util/doc/value.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>

#include <fmt/format.h>

#include "revoziz/exceptions.hpp"
#include "revoziz/util/text.hpp"

namespace revoziz::util::doc {

Array::Array(std::initializer_list<Value> items) : items_(items) {}
Array::Array(std::vector<Value> items) : items_(std::move(items)) {}
void Array::push_back(Value v) { items_.push_back(std::move(v)); }
bool operator==(const Array& a, const Array& b) { return a.items_ == b.items_; }

// Goes through insert_or_assign, so a repeated key keeps its first position and takes the last
// value: {{"a",1},{"a",2}} gives one entry "a": 2.
Map::Map(std::initializer_list<Entry> entries) {
  for (const auto& e : entries) insert_or_assign(e.key, e.value);
}

// Matches keys with Value's operator==, so an integer key 1 does not find a real key 1.0.
const Value* Map::find(const Value& key) const {
  for (const auto& e : entries_) {
    if (e.key == key) return &e.value;
  }
  return nullptr;
}

Value* Map::find(const Value& key) {
  for (auto& e : entries_) {
    if (e.key == key) return &e.value;
  }
  return nullptr;
}

// Compares only text keys against the view, without building a Value for the lookup.
const Value* Map::find(std::string_view text_key) const {
  for (const auto& e : entries_) {
    const auto* text = std::get_if<std::string>(&e.key.storage());
    if (text != nullptr && *text == text_key) return &e.value;
  }
  return nullptr;
}

void Map::push_back(Value key, Value value) {
  entries_.push_back(Entry{std::move(key), std::move(value)});
}

void Map::insert_or_assign(Value key, Value value) {
  if (Value* existing = find(key)) {
    *existing = std::move(value);
  } else {
    push_back(std::move(key), std::move(value));
  }
}

bool operator==(const Map& a, const Map& b) { return a.entries_ == b.entries_; }

// Gives each integer a single storage: 5 becomes int64 5, while 9223372036854775808 (2^63) is
// above the int64 range and is held as uint64.
void Value::set_unsigned(unsigned long long u) noexcept {
  if (u <= static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max())) {
    v_ = static_cast<std::int64_t>(u);
  } else {
    v_ = static_cast<std::uint64_t>(u);
  }
}

// The indices follow the order of Storage, and both integer storages, 2 and 3, report Integer.
Value::Kind Value::kind() const noexcept {
  switch (v_.index()) {
    case 0: return Kind::Null;
    case 1: return Kind::Bool;
    case 2:
    case 3: return Kind::Integer;
    case 4: return Kind::Real;
    case 5: return Kind::Text;
    case 6: return Kind::Bytes;
    case 7: return Kind::Array;
    default: return Kind::Map;
  }
}

std::string_view kind_name(Value::Kind kind) noexcept {
  switch (kind) {
    case Value::Kind::Null: return "null";
    case Value::Kind::Bool: return "boolean";
    case Value::Kind::Integer: return "integer";
    case Value::Kind::Real: return "real";
    case Value::Kind::Text: return "text";
    case Value::Kind::Bytes: return "bytes";
    case Value::Kind::Array: return "array";
    case Value::Kind::Map: return "map";
  }
  return "value";
}

namespace {

[[noreturn]] void wrong_kind(const Value& v, std::string_view wanted) {
  throw builtin::TypeError(fmt::format("Expected {}, got {}.", wanted, kind_name(v)));
}

template <class T>
const T& get_as(const Value::Storage& s, const Value& v, std::string_view wanted) {
  if (const T* p = std::get_if<T>(&s)) return *p;
  wrong_kind(v, wanted);
}

}  // namespace

bool Value::as_bool() const { return get_as<bool>(v_, *this, "boolean"); }

// A uint64-held value is always above the int64 range, so it is an out-of-range error rather than
// a wrong kind.
std::int64_t Value::as_int64() const {
  if (const auto* i = std::get_if<std::int64_t>(&v_)) return *i;
  if (const auto* u = std::get_if<std::uint64_t>(&v_)) {
    throw builtin::ValueError(fmt::format("Integer {} is out of range.", *u));
  }
  wrong_kind(*this, "integer");
}

// A negative int64 fails, and a non-negative one converts, so 7 gives 7u.
std::uint64_t Value::as_uint64() const {
  if (const auto* u = std::get_if<std::uint64_t>(&v_)) return *u;
  if (const auto* i = std::get_if<std::int64_t>(&v_)) {
    if (*i < 0) throw builtin::ValueError(fmt::format("Integer {} is out of range.", *i));
    return static_cast<std::uint64_t>(*i);
  }
  wrong_kind(*this, "integer");
}

double Value::as_real() const { return get_as<double>(v_, *this, "real"); }
const std::string& Value::as_text() const { return get_as<std::string>(v_, *this, "text"); }
const Bytes& Value::as_bytes() const { return get_as<Bytes>(v_, *this, "bytes"); }
const Array& Value::as_array() const { return get_as<Array>(v_, *this, "array"); }
Array& Value::as_array() { return const_cast<Array&>(get_as<Array>(v_, *this, "array")); }
const Map& Value::as_map() const { return get_as<Map>(v_, *this, "map"); }
Map& Value::as_map() { return const_cast<Map&>(get_as<Map>(v_, *this, "map")); }

// Values in different storages are unequal at once, so 1 and 1.0 differ. Values in the same
// storage use that type's own ==, so a NaN real equals nothing, not even itself.
bool operator==(const Value& a, const Value& b) {
  if (a.v_.index() != b.v_.index()) return false;
  return std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        return x == std::get<T>(b.v_);
      },
      a.v_);
}

namespace {

template <class T>
int three_way(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// NaN equals NaN and is greater than every other real, which gives sorting a consistent order:
// compare_real(NaN, 1.0) is 1.
int compare_real(double a, double b) {
  const bool na = std::isnan(a), nb = std::isnan(b);
  if (na || nb) return na == nb ? 0 : (na ? 1 : -1);
  return three_way(a, b);
}

}  // namespace

int compare(const Value& a, const Value& b) noexcept {
  // Integers of both storages form one kind; unsigned storage holds only values above int64.
  const auto rank = [](const Value& v) {
    // Indices from 3 up shift down by one, so int64 (2) and uint64 (3) share rank 2, and the later
    // kinds keep their relative order.
    const auto i = v.v_.index();
    return i >= 3 ? i - 1 : i;
  };
  if (rank(a) != rank(b)) return three_way(rank(a), rank(b));
  // Equal rank with different storage means one int64 and one uint64. The uint64 lies above every
  // int64, so compare(Value(-1), Value(2^64-1)) is -1.
  if (a.v_.index() != b.v_.index()) {
    return std::holds_alternative<std::uint64_t>(a.v_) ? 1 : -1;
  }
  switch (a.v_.index()) {
    case 0: return 0;
    case 1: return three_way(std::get<bool>(a.v_), std::get<bool>(b.v_));
    case 2: return three_way(std::get<std::int64_t>(a.v_), std::get<std::int64_t>(b.v_));
    case 3: return three_way(std::get<std::uint64_t>(a.v_), std::get<std::uint64_t>(b.v_));
    case 4: return compare_real(std::get<double>(a.v_), std::get<double>(b.v_));
    case 5: return three_way(std::get<std::string>(a.v_), std::get<std::string>(b.v_));
    case 6: return three_way(std::get<Bytes>(a.v_), std::get<Bytes>(b.v_));
    // Items are compared in turn, and when one array is a prefix of the other the shorter sorts
    // first: [1] comes before [1, 0].
    case 7: {
      const auto& x = std::get<Array>(a.v_);
      const auto& y = std::get<Array>(b.v_);
      for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) {
        if (int c = compare(x[i], y[i])) return c;
      }
      return three_way(x.size(), y.size());
    }
    // Entries are compared in stored order, key before value, so two maps with the same entries in
    // a different order can compare unequal.
    default: {
      const auto& x = std::get<Map>(a.v_);
      const auto& y = std::get<Map>(b.v_);
      for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) {
        if (int c = compare(x.entry(i).key, y.entry(i).key)) return c;
        if (int c = compare(x.entry(i).value, y.entry(i).value)) return c;
      }
      return three_way(x.size(), y.size());
    }
  }
}

namespace {

// Adds nothing once out is past limit, and containers check again before each item, so a large
// tree stops expanding early; repr trims the excess.
void append_repr(std::string& out, const Value& v, std::size_t limit) {
  if (out.size() > limit) return;
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, Null>) {
          out += "null";
        } else if constexpr (std::is_same_v<T, bool>) {
          out += x ? "true" : "false";
        } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t>) {
          out += fmt::format("{}", x);
        } else if constexpr (std::is_same_v<T, double>) {
          // Always shows that it is a real: 1.0, not 1.
          std::string s = fmt::format("{}", x);
          // fmt prints 1.0 as 1, which would read as an integer, so .0 is added. Infinities and
          // NaN are left as fmt prints them.
          if (std::isfinite(x) && s.find_first_of(".eE") == std::string::npos) s += ".0";
          out += s;
        } else if constexpr (std::is_same_v<T, std::string>) {
          // Only the front can show before the cut, whatever its escapes.
          out += quoted_literal(std::string_view(x).substr(0, limit + 8));
        } else if constexpr (std::is_same_v<T, Bytes>) {
          // Bytes are cut at limit+8 before quoting, in the same way as texts.
          out += quoted_literal(ByteView(x).first(std::min(x.size(), limit + 8)));
        } else if constexpr (std::is_same_v<T, Array>) {
          out += '[';
          bool first = true;
          for (const auto& item : x) {
            if (out.size() > limit) break;
            if (!first) out += ", ";
            first = false;
            append_repr(out, item, limit);
          }
          out += ']';
        } else {
          out += '{';
          bool first = true;
          for (const auto& e : x) {
            if (out.size() > limit) break;
            if (!first) out += ", ";
            first = false;
            append_repr(out, e.key, limit);
            out += ": ";
            append_repr(out, e.value, limit);
          }
          out += '}';
        }
      },
      v.storage());
}

}  // namespace

// Output past max_chars is cut and ends with ..., so the result can be up to max_chars+3
// characters long.
std::string repr(const Value& v, std::size_t max_chars) {
  std::string out;
  append_repr(out, v, max_chars);
  if (out.size() > max_chars) {
    // The cut steps back over UTF-8 continuation bytes, so a multi-byte character that crosses
    // position max_chars is dropped whole instead of split.
    std::size_t cut = max_chars;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
    out += "...";
  }
  return out;
}

std::ostream& operator<<(std::ostream& os, const Value& v) { return os << repr(v, 400); }

// Counts the value itself plus, recursively, every item and every map key and value: {"a": [1, 2]}
// gives 1 + 1 + 3 = 5.
std::size_t node_count(const Value& v) noexcept {
  std::size_t n = 1;
  if (const auto* a = std::get_if<Array>(&v.storage())) {
    for (const auto& item : *a) n += node_count(item);
  } else if (const auto* m = std::get_if<Map>(&v.storage())) {
    for (const auto& e : *m) n += node_count(e.key) + node_count(e.value);
  }
  return n;
}

}  // namespace revoziz::util::doc
