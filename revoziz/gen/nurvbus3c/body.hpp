// The generic parts of the bus command catalogue: field signatures, command types (rows) and
// the payload records of frames in either direction.
//
// Every row's records share one representation (the row and a vector of field values); the
// generated catalogue.hpp adds a thin named type per row with its constructor and accessors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "revoziz/util/bytes.hpp"

namespace revoziz::gen::nurvbus3c {

// Wire type of a field. Declared in the order of COMMON_TYPE_IDS.
enum class CommonTypeID : std::uint8_t { i8, i16, i32, u8, u16, u32, bin, utf8 };

inline constexpr std::string_view COMMON_TYPE_IDS[] = {"i8",  "i16", "i32", "u8",
                                                       "u16", "u32", "bin", "utf8"};

std::string_view to_string(CommonTypeID id) noexcept;
// The type id of a text such as "u16"; a LookupError for any other text.
CommonTypeID common_type_id(std::string_view text);

// One field of a payload: wire type, array length (NOT_AN_ARRAY 0, UNDEFINED_ARRAY_LEN -1 for
// the rest of the payload, N > 0 for exactly N elements) and name.
struct Signature {
  CommonTypeID type_id;
  int array_len;
  std::string_view name;

  friend bool operator==(const Signature&, const Signature&) = default;
};

using Signatures = std::span<const Signature>;

bool signatures_equal(Signatures a, Signatures b) noexcept;

// One row of the catalogue. Rows live in static tables of the generated catalogue; compare
// them by value or by address alike.
struct NurvbusCommandType {
  std::uint16_t code;
  std::string_view name;
  std::string_view desc;
  Signatures args;
  bool pass_fail;
  Signatures reps;
  // False for the rows whose payload layout the catalogue does not carry (both lists empty).
  bool layout_given;

  // Equality and hash cover the six protocol fields, not layout_given.
  friend bool operator==(const NurvbusCommandType& a, const NurvbusCommandType& b) noexcept {
    return &a == &b || (a.code == b.code && a.name == b.name && a.desc == b.desc &&
                        a.pass_fail == b.pass_fail && signatures_equal(a.args, b.args) &&
                        signatures_equal(a.reps, b.reps));
  }
  std::size_t hash() const noexcept;
};

// A field value as callers hold it: an integer for a single value, bytes for a bin field, a
// text for a utf8 field, a sequence of integers for every other array.
using IdiomaticDatum = std::variant<std::int64_t, Bytes, std::string, std::vector<std::int64_t>>;
// A field value as packed on the wire: an integer or a sequence of integers.
using ProtocolDatum = std::variant<std::int64_t, std::vector<std::int64_t>>;

// The printed form of a value, as in messages about values that do not fit their field:
// 5, (1, 2), (1,), b'\x01A', 'text'.
std::string repr(const IdiomaticDatum& value);
std::string repr(const ProtocolDatum& value);

// Log level per reply code (0x00FF NOK, 0x00FE FAIL) for one call.
using ResponseToLogLevel = std::map<std::uint16_t, int>;

// Tag of the constructors that take every field value at once, in signature order.
struct FromValues {};
inline constexpr FromValues from_values{};

// The payload of a frame in either direction: a row and its field values in declaration order.
// Immutable. Equal when of the same record type with equal values.
class NurvbusBody {
 public:
  virtual ~NurvbusBody();

  const NurvbusCommandType& cmdtype() const noexcept { return *cmdtype_; }
  // The row's argument fields for a command, its reply fields for a reply.
  virtual Signatures get_signatures() const;
  virtual bool is_response() const noexcept = 0;
  // "CPUQueryCommand", "CPUQueryResponse".
  std::string type_name() const;

  std::size_t size() const noexcept { return values_.size(); }
  const std::vector<IdiomaticDatum>& values() const noexcept { return values_; }
  auto begin() const noexcept { return values_.begin(); }
  auto end() const noexcept { return values_.end(); }
  // The value at a position; negative positions count from the end. An IndexError beyond.
  const IdiomaticDatum& at(std::ptrdiff_t position) const;
  const IdiomaticDatum& operator[](std::ptrdiff_t position) const { return at(position); }
  // The value of a named field; a KeyError for a name the record does not have.
  const IdiomaticDatum& field(std::string_view name) const;

  std::size_t hash() const noexcept;
  friend bool operator==(const NurvbusBody& a, const NurvbusBody& b) noexcept;

 protected:
  NurvbusBody(const NurvbusCommandType& cmdtype, std::vector<IdiomaticDatum>&& values,
              Signatures signatures);
  // Moves each pointed-to value in; for the generated constructors, which stay small this way.
  NurvbusBody(const NurvbusCommandType& cmdtype, std::initializer_list<IdiomaticDatum*> values,
              Signatures signatures);

  // Typed views of the value at a position, for the generated accessors; a TypeError when the
  // value is of another kind (records are built without checks).
  std::int64_t int_at(std::size_t position) const;
  const Bytes& bytes_at(std::size_t position) const;
  const std::string& text_at(std::size_t position) const;
  const std::vector<std::int64_t>& ints_at(std::size_t position) const;

 private:
  const NurvbusCommandType* cmdtype_;
  std::vector<IdiomaticDatum> values_;
};

class BaseNurvbusCommand : public NurvbusBody {
 public:
  Signatures get_signatures() const override { return cmdtype().args; }
  bool is_response() const noexcept final { return false; }

 protected:
  BaseNurvbusCommand(const NurvbusCommandType& cmdtype, std::vector<IdiomaticDatum>&& values)
      : NurvbusBody(cmdtype, std::move(values), cmdtype.args) {}
  BaseNurvbusCommand(const NurvbusCommandType& cmdtype, std::initializer_list<IdiomaticDatum*> values)
      : NurvbusBody(cmdtype, values, cmdtype.args) {}
};

class BaseNurvbusResponse : public NurvbusBody {
 public:
  Signatures get_signatures() const override { return cmdtype().reps; }
  bool is_response() const noexcept final { return true; }

 protected:
  BaseNurvbusResponse(const NurvbusCommandType& cmdtype, std::vector<IdiomaticDatum>&& values)
      : NurvbusBody(cmdtype, std::move(values), cmdtype.reps) {}
  BaseNurvbusResponse(const NurvbusCommandType& cmdtype, std::initializer_list<IdiomaticDatum*> values)
      : NurvbusBody(cmdtype, values, cmdtype.reps) {}
};

using CommandPtr = std::shared_ptr<const BaseNurvbusCommand>;
using ResponsePtr = std::shared_ptr<const BaseNurvbusResponse>;

// A record type of the catalogue as a value: its name, row and a factory from field values in
// signature order (what the frame layer decodes with).
struct CommandClass {
  std::string_view name;
  const NurvbusCommandType* cmdtype;
  CommandPtr (*make)(std::vector<IdiomaticDatum>&& values);

  Signatures get_signatures() const noexcept { return cmdtype->args; }
};

struct ResponseClass {
  std::string_view name;
  const NurvbusCommandType* cmdtype;
  ResponsePtr (*make)(std::vector<IdiomaticDatum>&& values);

  Signatures get_signatures() const noexcept { return cmdtype->reps; }
};

// Field values given by name, put in signature order; a TypeError for a missing, unknown or
// repeated name.
std::vector<IdiomaticDatum> values_by_name(
    Signatures signatures, std::initializer_list<std::pair<std::string_view, IdiomaticDatum>> named);

// A record built from its values by field name: make_by_name<CPUQueryResponse>({{"flags", 1}, ...}).
template <class Record>
Record make_by_name(std::initializer_list<std::pair<std::string_view, IdiomaticDatum>> named) {
  return Record(from_values, values_by_name(Record::signatures(), named));
}

// Hashes records of any type; for unordered containers of records.
struct BodyHash {
  std::size_t operator()(const NurvbusBody& body) const noexcept { return body.hash(); }
};

}  // namespace revoziz::gen::nurvbus3c

template <>
struct std::hash<revoziz::gen::nurvbus3c::NurvbusCommandType> {
  std::size_t operator()(const revoziz::gen::nurvbus3c::NurvbusCommandType& row) const noexcept {
    return row.hash();
  }
};
