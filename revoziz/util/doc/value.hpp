// The one document tree that every file format of the library is read into.
//
// A value is null, a truth value, an integer (signed or unsigned 64-bit), a real, a text
// (UTF-8), bytes, an array or a map. Reals stay apart from integers (1 and 1.0 are different
// values here), and maps keep their entries in file order and may be keyed by any value, as
// MessagePack and YAML allow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "revoziz/util/bytes.hpp"

namespace revoziz::util::doc {

class Value;
struct Entry;

// A null value; a distinct type so that it cannot be confused with an empty text or zero.
struct Null {
  friend bool operator==(Null, Null) = default;
};

class Array {
 public:
  Array() = default;
  Array(std::initializer_list<Value> items);
  explicit Array(std::vector<Value> items);

  std::size_t size() const noexcept;
  bool empty() const noexcept;
  const Value& operator[](std::size_t i) const;
  Value& operator[](std::size_t i);
  auto begin() const noexcept;
  auto end() const noexcept;
  auto begin() noexcept;
  auto end() noexcept;
  void push_back(Value v);
  void reserve(std::size_t n);
  const std::vector<Value>& items() const noexcept;

  friend bool operator==(const Array& a, const Array& b);

 private:
  std::vector<Value> items_;
};

// Entries in insertion order. Lookup is linear: documents are small and keys of any kind
// need no hashing; readers reject duplicate keys up front.
class Map {
 public:
  Map() = default;
  Map(std::initializer_list<Entry> entries);

  std::size_t size() const noexcept;
  bool empty() const noexcept;
  auto begin() const noexcept;
  auto end() const noexcept;
  auto begin() noexcept;
  auto end() noexcept;
  const Entry& entry(std::size_t i) const;

  // The value stored under the key, or null when there is none.
  const Value* find(const Value& key) const;
  Value* find(const Value& key);
  const Value* find(std::string_view text_key) const;
  const Value* find(const char* text_key) const { return find(std::string_view(text_key)); }
  bool contains(const Value& key) const { return find(key) != nullptr; }

  // Appends without looking for an existing entry (readers check duplicates themselves).
  void push_back(Value key, Value value);
  // Replaces the value of an existing key in place, else appends.
  void insert_or_assign(Value key, Value value);
  void reserve(std::size_t n);

  friend bool operator==(const Map& a, const Map& b);

 private:
  std::vector<Entry> entries_;
};

class Value {
 public:
  enum class Kind { Null, Bool, Integer, Real, Text, Bytes, Array, Map };

  Value() noexcept;
  Value(Null) noexcept;
  Value(std::nullptr_t) noexcept;
  Value(bool b) noexcept;
  // Every integer type maps to int64 when it fits, so that equal integers are stored alike.
  Value(int i) noexcept;
  Value(long i) noexcept;
  Value(long long i) noexcept;
  Value(unsigned u) noexcept;
  Value(unsigned long u) noexcept;
  Value(unsigned long long u) noexcept;
  Value(double d) noexcept;
  Value(std::string s) noexcept;
  Value(std::string_view s);
  Value(const char* s);
  Value(Bytes b) noexcept;
  Value(Array a) noexcept;
  Value(Map m) noexcept;

  Kind kind() const noexcept;
  bool is_null() const noexcept { return std::holds_alternative<Null>(v_); }
  bool is_bool() const noexcept { return std::holds_alternative<bool>(v_); }
  bool is_integer() const noexcept {
    return std::holds_alternative<std::int64_t>(v_) || std::holds_alternative<std::uint64_t>(v_);
  }
  bool is_real() const noexcept { return std::holds_alternative<double>(v_); }
  bool is_text() const noexcept { return std::holds_alternative<std::string>(v_); }
  bool is_bytes() const noexcept { return std::holds_alternative<Bytes>(v_); }
  bool is_array() const noexcept { return std::holds_alternative<Array>(v_); }
  bool is_map() const noexcept { return std::holds_alternative<Map>(v_); }

  // Accessors of one kind; each raises builtin::TypeError for a value of another kind.
  bool as_bool() const;
  // The integer as int64; builtin::ValueError when it is above the int64 range.
  std::int64_t as_int64() const;
  // The integer as uint64; builtin::ValueError when it is negative.
  std::uint64_t as_uint64() const;
  // True when the integer is above the int64 range (it is held unsigned).
  bool is_large_unsigned() const noexcept { return std::holds_alternative<std::uint64_t>(v_); }
  double as_real() const;
  const std::string& as_text() const;
  const Bytes& as_bytes() const;
  const Array& as_array() const;
  Array& as_array();
  const Map& as_map() const;
  Map& as_map();

  using Storage =
      std::variant<Null, bool, std::int64_t, std::uint64_t, double, std::string, Bytes, Array, Map>;
  const Storage& storage() const noexcept { return v_; }

  // Structural equality; kinds differ means unequal (1 and 1.0 differ, NaN equals nothing).
  friend bool operator==(const Value& a, const Value& b);

  // A total order over values (kind first), for sorting keys; NaN sorts after every real.
  friend int compare(const Value& a, const Value& b) noexcept;

 private:
  void set_unsigned(unsigned long long u) noexcept;
  Storage v_;
};

struct Entry {
  Value key;
  Value value;
  friend bool operator==(const Entry& a, const Entry& b) = default;
};

// Defined here, where Value and Entry are complete: the vector and variant members they call
// are constexpr, and some compilers instantiate those at once.
inline Value::Value() noexcept : v_(Null{}) {}
inline Value::Value(Null) noexcept : v_(Null{}) {}
inline Value::Value(std::nullptr_t) noexcept : v_(Null{}) {}
inline Value::Value(bool b) noexcept : v_(b) {}
inline Value::Value(int i) noexcept : v_(std::int64_t{i}) {}
inline Value::Value(long i) noexcept : v_(std::int64_t{i}) {}
inline Value::Value(long long i) noexcept : v_(std::int64_t{i}) {}
inline Value::Value(unsigned u) noexcept : v_(std::int64_t{u}) {}
inline Value::Value(unsigned long u) noexcept { set_unsigned(u); }
inline Value::Value(unsigned long long u) noexcept { set_unsigned(u); }
inline Value::Value(double d) noexcept : v_(d) {}
inline Value::Value(std::string s) noexcept : v_(std::move(s)) {}
inline Value::Value(std::string_view s) : v_(std::string(s)) {}
inline Value::Value(const char* s) : v_(std::string(s)) {}
inline Value::Value(Bytes b) noexcept : v_(std::move(b)) {}
inline Value::Value(Array a) noexcept : v_(std::move(a)) {}
inline Value::Value(Map m) noexcept : v_(std::move(m)) {}
inline std::size_t Array::size() const noexcept { return items_.size(); }
inline bool Array::empty() const noexcept { return items_.empty(); }
inline const Value& Array::operator[](std::size_t i) const { return items_[i]; }
inline Value& Array::operator[](std::size_t i) { return items_[i]; }
inline auto Array::begin() const noexcept { return items_.begin(); }
inline auto Array::end() const noexcept { return items_.end(); }
inline auto Array::begin() noexcept { return items_.begin(); }
inline auto Array::end() noexcept { return items_.end(); }
inline void Array::reserve(std::size_t n) { items_.reserve(n); }
inline const std::vector<Value>& Array::items() const noexcept { return items_; }
inline std::size_t Map::size() const noexcept { return entries_.size(); }
inline bool Map::empty() const noexcept { return entries_.empty(); }
inline auto Map::begin() const noexcept { return entries_.begin(); }
inline auto Map::end() const noexcept { return entries_.end(); }
inline auto Map::begin() noexcept { return entries_.begin(); }
inline auto Map::end() noexcept { return entries_.end(); }
inline const Entry& Map::entry(std::size_t i) const { return entries_[i]; }
inline void Map::reserve(std::size_t n) { entries_.reserve(n); }

// Short name of a value's kind for messages: "null", "boolean", "integer", "real", "text",
// "bytes", "array", "map".
std::string_view kind_name(Value::Kind kind) noexcept;
inline std::string_view kind_name(const Value& v) noexcept { return kind_name(v.kind()); }

// A compact, single-line rendering for messages and paths: texts quoted with JSON escapes,
// bytes as b"..", containers in brackets; long output is cut with "...".
std::string repr(const Value& v, std::size_t max_chars = 80);

// Writes repr(v, 400), for test output and logs.
std::ostream& operator<<(std::ostream& os, const Value& v);

// Number of nodes in the tree (the value itself included).
std::size_t node_count(const Value& v) noexcept;

}  // namespace revoziz::util::doc
