// Typed records read from the document tree.
//
// A record is a plain struct with a static `schema()` that names its fields:
//
//   struct Header {
//     std::int64_t schema_version = 3;
//     std::string user_account;
//     std::optional<std::string> note;
//     static record::Schema<Header> schema() {
//       return record::Schema<Header>("Header", record::Lenient{})
//           .field("schema_version", &Header::schema_version, record::positive)
//           .required("user_account", &Header::user_account)
//           .field("note", &Header::note);
//     }
//   };
//   Header h = record::read<Header>(document);
//
// Defaults are the struct's own member initialisers. Reading checks every field and reports
// every failure of the whole document together (ValidationError), each with its path of field
// names, map keys and array indices. A strict record (record::Strict) rejects fields it does
// not declare; a lenient one ignores them. Field types read out of the box: bool, integers
// (range-checked), double, std::string, Bytes, doc::Value, std::optional, std::vector,
// OrderedMap, std::map, std::variant (alternatives tried in order), nested records, and any
// type with `static T from_doc(const doc::Value&)` that raises builtin::TypeError or
// builtin::ValueError with its message. A type can instead specialise record::Reader<T>.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "revoziz/exceptions.hpp"
#include "revoziz/util/bytes.hpp"
#include "revoziz/util/doc/value.hpp"
#include "revoziz/util/ordered_map.hpp"
#include "revoziz/util/uuid.hpp"

namespace revoziz::util::record {

// Configuration of a record that rejects fields it does not declare. A record names it in its
// own schema; a derived record's schema does not inherit it.
struct Strict {};
// Configuration of a record that ignores fields it does not declare.
struct Lenient {};

// One step of a path: a field name, a map key, or an array index.
struct FieldStep {
  std::string name;
  friend bool operator==(const FieldStep&, const FieldStep&) = default;
};
struct KeyStep {
  doc::Value key;
  friend bool operator==(const KeyStep&, const KeyStep&) = default;
};
struct IndexStep {
  std::size_t index;
  friend bool operator==(const IndexStep&, const IndexStep&) = default;
};
using Step = std::variant<FieldStep, KeyStep, IndexStep>;
using Path = std::vector<Step>;

// `a.b["key"][3]`; the empty path prints as "(root)".
std::string to_string(const Path& path);

struct Failure {
  Path path;
  std::string message;
  // The error that the value's rule raised, when there was one.
  std::exception_ptr cause;
};

// Every failure of one document. Its message names the record and lists each failure as
// "path: message" on its own line.
class ValidationError : public builtin::ValueError {
 public:
  ValidationError(std::string record_name, std::vector<Failure> failures,
                  std::size_t total_failures);
  const std::string& record_name() const noexcept { return record_name_; }
  // The failures kept (the first ones, up to a cap); total() counts all of them.
  const std::vector<Failure>& failures() const noexcept { return failures_; }
  std::size_t total() const noexcept { return total_; }

 private:
  std::string record_name_;
  std::vector<Failure> failures_;
  std::size_t total_;
};

// The steps of the path being read, as a scope names them: a field name and a map key are
// referred to, not copied (the schema's names and the document being read outlive the scope);
// a UUID key is kept as its octets. A failure's path holds the steps above: the field name, the
// key, the UUID's canonical text as a key.
struct FieldName {
  std::string_view name;
};
struct MapKey {
  const doc::Value& key;
};
struct UuidKey {
  Uuid uuid;
};

// The path being read and the failures found so far.
class Context {
 public:
  static constexpr std::size_t MAX_KEPT_FAILURES = 1000;

  void fail(std::string message, std::exception_ptr cause = nullptr);
  std::size_t failure_count() const noexcept { return total_; }
  const std::vector<Failure>& failures() const noexcept { return failures_; }
  Path path() const;

  // Pushes a step for the lifetime of the scope.
  class Scope {
   public:
    Scope(Context& ctx, FieldName step) : ctx_(ctx) { ctx_.path_.emplace_back(step.name); }
    Scope(Context& ctx, MapKey step) : ctx_(ctx) { ctx_.path_.emplace_back(&step.key); }
    Scope(Context& ctx, IndexStep step) : ctx_(ctx) { ctx_.path_.emplace_back(step.index); }
    Scope(Context& ctx, UuidKey step) : ctx_(ctx) { ctx_.path_.emplace_back(step.uuid); }
    ~Scope() { ctx_.path_.pop_back(); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    Context& ctx_;
  };

  // Runs a rule that raises builtin::TypeError or builtin::ValueError; a raised error becomes a
  // failure at the current path and the result is empty.
  template <class Fn>
  auto guard(Fn&& fn) -> std::optional<std::invoke_result_t<Fn>>;
  template <class Fn>
  bool guard_void(Fn&& fn);

  // Moves the failures of a scratch context (made at the same path) into this one.
  void absorb(Context&& other);

 private:
  // The failures of a record read inside a rule, placed below the current path.
  void absorb_nested(const ValidationError& e);

  // A field name, a map key, an array index or a UUID key.
  using StepRef = std::variant<std::string_view, const doc::Value*, std::size_t, Uuid>;
  std::vector<StepRef> path_;
  std::vector<Failure> failures_;
  std::size_t total_ = 0;
};

template <class T>
class Schema;

template <class T>
concept Record = requires { { T::schema() } -> std::same_as<Schema<T>>; };

template <class T>
concept FromDoc = requires(const doc::Value& v) {
  { T::from_doc(v) } -> std::convertible_to<T>;
};

// How a field type is read: `static std::optional<T> read(const doc::Value&, Context&)`,
// returning empty after adding failures to the context.
template <class T>
struct Reader;

template <class T>
std::optional<T> read_value(const doc::Value& v, Context& ctx) {
  return Reader<T>::read(v, ctx);
}

// The schema of a record type, built once.
template <Record T>
const Schema<T>& schema_of() {
  static const Schema<T> schema = T::schema();
  return schema;
}

namespace detail {

// Conversions shared by the readers of built-in types; each raises builtin::TypeError or
// builtin::ValueError with the failure's message.
bool to_bool(const doc::Value& v);
// Integers read as in project data: an integer as it is, a truth value as 1 or 0, a finite real
// cut toward zero, a text of decimal digits (with an optional sign) as its number.
std::int64_t to_signed(const doc::Value& v, std::int64_t min, std::int64_t max);
std::uint64_t to_unsigned(const doc::Value& v, std::uint64_t max);
double to_real(const doc::Value& v);
const std::string& to_text(const doc::Value& v);
Bytes to_bytes(const doc::Value& v);
[[noreturn]] void not_a(std::string_view what);

}  // namespace detail

template <>
struct Reader<bool> {
  static std::optional<bool> read(const doc::Value& v, Context& ctx) {
    return ctx.guard([&] { return detail::to_bool(v); });
  }
};

template <std::integral T>
  requires(!std::same_as<T, bool>)
struct Reader<T> {
  static std::optional<T> read(const doc::Value& v, Context& ctx) {
    return ctx.guard([&] {
      if constexpr (std::is_signed_v<T>) {
        return static_cast<T>(detail::to_signed(v, std::numeric_limits<T>::min(),
                                                std::numeric_limits<T>::max()));
      } else {
        return static_cast<T>(detail::to_unsigned(v, std::numeric_limits<T>::max()));
      }
    });
  }
};

template <>
struct Reader<double> {
  static std::optional<double> read(const doc::Value& v, Context& ctx) {
    return ctx.guard([&] { return detail::to_real(v); });
  }
};

template <>
struct Reader<std::string> {
  static std::optional<std::string> read(const doc::Value& v, Context& ctx) {
    return ctx.guard([&] { return detail::to_text(v); });
  }
};

template <>
struct Reader<Bytes> {
  static std::optional<Bytes> read(const doc::Value& v, Context& ctx) {
    return ctx.guard([&] { return detail::to_bytes(v); });
  }
};

template <>
struct Reader<doc::Value> {
  static std::optional<doc::Value> read(const doc::Value& v, Context&) { return v; }
};

template <FromDoc T>
  requires(!Record<T>)
struct Reader<T> {
  static std::optional<T> read(const doc::Value& v, Context& ctx) {
    return ctx.guard([&]() -> T { return T::from_doc(v); });
  }
};

// Null is "absent"; anything else is read as the inner type.
template <class T>
struct Reader<std::optional<T>> {
  static std::optional<std::optional<T>> read(const doc::Value& v, Context& ctx) {
    // An engaged outer optional holding an empty inner one, built in place (GCC 12 at -O3
    // takes a moved empty optional for an uninitialised one).
    if (v.is_null()) return std::optional<std::optional<T>>(std::in_place);
    auto inner = read_value<T>(v, ctx);
    if (!inner) return std::nullopt;
    return std::optional<T>(std::move(*inner));
  }
};

template <class T>
struct Reader<std::vector<T>> {
  static std::optional<std::vector<T>> read(const doc::Value& v, Context& ctx) {
    if (!v.is_array()) {
      ctx.fail("Not a list.");
      return std::nullopt;
    }
    std::vector<T> out;
    out.reserve(v.as_array().size());
    bool ok = true;
    std::size_t i = 0;
    for (const auto& item : v.as_array()) {
      Context::Scope scope(ctx, IndexStep{i++});
      if (auto x = read_value<T>(item, ctx)) {
        if (ok) out.push_back(std::move(*x));
      } else {
        ok = false;
      }
    }
    if (!ok) return std::nullopt;
    return out;
  }
};

namespace detail {

// Reads every entry of a map into `add(key, value)`, which returns false on a duplicate key.
template <class K, class V, class Add>
bool read_entries(const doc::Value& v, Context& ctx, Add&& add) {
  if (!v.is_map()) {
    ctx.fail("Not a map.");
    return false;
  }
  bool ok = true;
  for (const auto& e : v.as_map()) {
    Context::Scope scope(ctx, MapKey{e.key});
    auto key = read_value<K>(e.key, ctx);
    auto value = read_value<V>(e.value, ctx);
    if (!key || !value) {
      ok = false;
      continue;
    }
    if (ok && !add(std::move(*key), std::move(*value))) {
      ctx.fail("Duplicate key.");
      ok = false;
    }
  }
  return ok;
}

}  // namespace detail

template <class K, class V>
struct Reader<OrderedMap<K, V>> {
  static std::optional<OrderedMap<K, V>> read(const doc::Value& v, Context& ctx) {
    OrderedMap<K, V> out;
    if (v.is_map()) out.reserve(v.as_map().size());
    if (!detail::read_entries<K, V>(v, ctx, [&](K k, V x) {
          return out.insert(std::move(k), std::move(x));
        })) {
      return std::nullopt;
    }
    return out;
  }
};

template <class K, class V>
struct Reader<std::map<K, V>> {
  static std::optional<std::map<K, V>> read(const doc::Value& v, Context& ctx) {
    std::map<K, V> out;
    if (!detail::read_entries<K, V>(v, ctx, [&](K k, V x) {
          return out.emplace(std::move(k), std::move(x)).second;
        })) {
      return std::nullopt;
    }
    return out;
  }
};

// The alternatives are tried in order and the first that reads without failure wins.
template <class... Ts>
struct Reader<std::variant<Ts...>> {
  static std::optional<std::variant<Ts...>> read(const doc::Value& v, Context& ctx) {
    std::optional<std::variant<Ts...>> out;
    std::vector<std::string> messages;
    (try_one<Ts>(v, out, messages) || ...);
    if (!out) {
      std::string joined;
      for (const auto& m : messages) {
        if (!joined.empty()) joined += " / ";
        joined += m;
      }
      ctx.fail("No alternative fits: " + joined);
    }
    return out;
  }

 private:
  template <class T>
  static bool try_one(const doc::Value& v, std::optional<std::variant<Ts...>>& out,
                      std::vector<std::string>& messages) {
    Context scratch;
    if (auto x = read_value<T>(v, scratch)) {
      out.emplace(std::in_place_type<T>, std::move(*x));
      return true;
    }
    for (const auto& f : scratch.failures()) {
      std::string path = to_string(f.path);
      messages.push_back(f.path.empty() ? f.message : path + ": " + f.message);
    }
    return false;
  }
};

template <Record T>
struct Reader<T> {
  static std::optional<T> read(const doc::Value& v, Context& ctx) {
    return schema_of<T>().read(v, ctx);
  }
};

// Wraps a function `F(const doc::Value&)` that reads a field in its own way (raising
// builtin::TypeError or builtin::ValueError), in place of the field type's reader.
template <class Fn>
struct ParseWith {
  Fn fn;
};
template <class Fn>
ParseWith<Fn> parse_with(Fn fn) {
  return ParseWith<Fn>{std::move(fn)};
}

template <class T>
doc::Value to_doc(const T& value);

namespace detail {

// Whether values of a field type can be compared: std::equality_comparable alone says yes for
// containers of uncomparable elements, whose comparison then fails to compile.
template <class T>
struct Comparable : std::bool_constant<std::equality_comparable<T>> {};
template <class T, class A>
struct Comparable<std::vector<T, A>> : Comparable<T> {};
template <class T>
struct Comparable<std::optional<T>> : Comparable<T> {};
template <class K, class V>
struct Comparable<OrderedMap<K, V>> : std::conjunction<Comparable<K>, Comparable<V>> {};
template <class K, class V, class C, class A>
struct Comparable<std::map<K, V, C, A>> : std::conjunction<Comparable<K>, Comparable<V>> {};
template <class... Ts>
struct Comparable<std::variant<Ts...>> : std::conjunction<Comparable<Ts>...> {};

}  // namespace detail

template <class T>
struct FieldSpec {
  std::string key;
  bool required = false;
  // Reads the field into the record; false after adding failures.
  std::function<bool(T&, const doc::Value&, Context&)> read;
  // True when the record's field holds the field's default (an uncomparable type: false).
  std::function<bool(const T&)> equal_to_default;
  // The field's value as a document, or nothing for an absent optional.
  std::function<std::optional<doc::Value>(const T&)> write;
};

template <class T>
class Schema {
 public:
  Schema(std::string name, Strict) : name_(std::move(name)), strict_(true) {}
  Schema(std::string name, Lenient) : name_(std::move(name)), strict_(false) {}

  // A field that takes the struct's default when absent. Each check is a callable taking the
  // field's value and raising builtin::ValueError or builtin::TypeError; they run in order and
  // the first failure ends the field's checks. A record::parse_with(fn) in front of the checks
  // replaces the type's reader.
  template <class F, class... Rules>
  Schema& field(std::string key, F T::*member, Rules... rules) {
    return add(std::move(key), false, member, std::move(rules)...);
  }
  // A field that must be present.
  template <class F, class... Rules>
  Schema& required(std::string key, F T::*member, Rules... rules) {
    return add(std::move(key), true, member, std::move(rules)...);
  }
  // A rule over the whole record, run only when every field was read without failure; it
  // raises builtin::ValueError or builtin::TypeError, reported at the record's path. A rule
  // taking (const T&, Context&) may report several failures at paths of its own.
  Schema& check(std::function<void(const T&)> rule) {
    checks_.push_back([rule = std::move(rule)](const T& r, Context& ctx) {
      ctx.guard_void([&] { rule(r); });
    });
    return *this;
  }
  Schema& check(std::function<void(const T&, Context&)> rule) {
    checks_.push_back(std::move(rule));
    return *this;
  }
  // Takes over the fields and record rules of a base record's schema, for a record derived
  // from it. Strictness is not taken over: every schema names its own.
  template <class Base>
    requires std::derived_from<T, Base>
  Schema& fields_of(const Schema<Base>& base) {
    for (const auto& f : base.fields()) {
      FieldSpec<T> spec;
      spec.key = f.key;
      spec.required = f.required;
      spec.read = [read = f.read](T& out, const doc::Value& v, Context& ctx) {
        return read(static_cast<Base&>(out), v, ctx);
      };
      spec.equal_to_default = [eq = f.equal_to_default](const T& r) {
        return eq(static_cast<const Base&>(r));
      };
      spec.write = [write = f.write](const T& r) { return write(static_cast<const Base&>(r)); };
      fields_.push_back(std::move(spec));
    }
    for (const auto& rule : base.checks()) {
      checks_.push_back([rule](const T& r, Context& ctx) { rule(static_cast<const Base&>(r), ctx); });
    }
    return *this;
  }

  // Turns an input of another shape into the map that the fields are read from (a docstring
  // written as plain text, say), or gives none to read the input as it is. Raises
  // builtin::ValueError or builtin::TypeError to refuse.
  Schema& before(std::function<std::optional<doc::Value>(const doc::Value&)> transform) {
    before_ = std::move(transform);
    return *this;
  }

  const std::string& name() const noexcept { return name_; }
  bool strict() const noexcept { return strict_; }
  const std::vector<FieldSpec<T>>& fields() const noexcept { return fields_; }
  const std::vector<std::function<void(const T&, Context&)>>& checks() const noexcept {
    return checks_;
  }
  const FieldSpec<T>* find_field(std::string_view key) const {
    for (const auto& f : fields_) {
      if (f.key == key) return &f;
    }
    return nullptr;
  }

  std::optional<T> read(const doc::Value& input, Context& ctx) const {
    std::optional<doc::Value> transformed;
    if (before_) {
      auto result = ctx.guard([&] { return before_(input); });
      if (!result) return std::nullopt;
      transformed = std::move(*result);
    }
    const doc::Value& v = transformed ? *transformed : input;
    if (!v.is_map()) {
      ctx.fail("Not a map.");
      return std::nullopt;
    }
    const doc::Map& m = v.as_map();
    const std::size_t failures_before = ctx.failure_count();
    T out{};
    for (const auto& f : fields_) {
      Context::Scope scope(ctx, FieldName{f.key});
      const doc::Value* fv = m.find(std::string_view(f.key));
      if (fv == nullptr) {
        if (f.required) ctx.fail("Field required.");
        continue;
      }
      f.read(out, *fv, ctx);
    }
    if (strict_) {
      for (const auto& e : m) {
        const bool known = e.key.is_text() && find_field(e.key.as_text()) != nullptr;
        if (known) continue;
        if (e.key.is_text()) {
          Context::Scope scope(ctx, FieldName{e.key.as_text()});
          ctx.fail("Extra field not permitted.");
        } else {
          Context::Scope scope(ctx, MapKey{e.key});
          ctx.fail("Extra field not permitted.");
        }
      }
    }
    if (ctx.failure_count() != failures_before) return std::nullopt;
    for (const auto& check : checks_) check(out, ctx);
    if (ctx.failure_count() != failures_before) return std::nullopt;
    return out;
  }

  doc::Value write(const T& record) const {
    doc::Map m;
    for (const auto& f : fields_) {
      if (auto v = f.write(record)) m.push_back(doc::Value(f.key), std::move(*v));
    }
    return doc::Value(std::move(m));
  }

 private:
  template <class F, class First, class... Rest>
  static bool run_rules(const F& value, Context& ctx, const First& first, const Rest&... rest) {
    if (!ctx.guard_void([&] { first(value); })) return false;
    if constexpr (sizeof...(Rest) > 0) return run_rules(value, ctx, rest...);
    return true;
  }

  template <class F, class... Rules>
  Schema& add(std::string key, bool required, F T::*member, Rules... rules) {
    FieldSpec<T> spec;
    spec.key = std::move(key);
    spec.required = required;
    spec.read = make_reader(member, std::move(rules)...);
    spec.equal_to_default = [member](const T& r) {
      if constexpr (detail::Comparable<F>::value) {
        static const T defaults{};
        return r.*member == defaults.*member;
      } else {
        return false;
      }
    };
    spec.write = [member](const T& r) -> std::optional<doc::Value> {
      const F& value = r.*member;
      if constexpr (requires { value.has_value(); typename F::value_type; }) {
        if (!value.has_value()) return std::nullopt;
        return to_doc(*value);
      } else {
        return to_doc(value);
      }
    };
    fields_.push_back(std::move(spec));
    return *this;
  }

  template <class F, class Fn, class... Checks>
  static auto make_reader(F T::*member, ParseWith<Fn> parse, Checks... checks) {
    return [member, parse = std::move(parse), checks...](T& out, const doc::Value& v,
                                                         Context& ctx) {
      auto x = ctx.guard([&]() -> F { return parse.fn(v); });
      if (!x) return false;
      if constexpr (sizeof...(Checks) > 0) {
        if (!run_rules(*x, ctx, checks...)) return false;
      }
      out.*member = std::move(*x);
      return true;
    };
  }

  template <class F, class... Checks>
  static auto make_reader(F T::*member, Checks... checks) {
    return [member, checks...](T& out, const doc::Value& v, Context& ctx) {
      auto x = read_value<F>(v, ctx);
      if (!x) return false;
      if constexpr (sizeof...(Checks) > 0) {
        if (!run_rules(*x, ctx, checks...)) return false;
      }
      out.*member = std::move(*x);
      return true;
    };
  }

  std::string name_;
  bool strict_;
  std::vector<FieldSpec<T>> fields_;
  std::vector<std::function<void(const T&, Context&)>> checks_;
  std::function<std::optional<doc::Value>(const doc::Value&)> before_;
};

// Reads a value of type T from a document; raises ValidationError listing every failure.
template <class T>
T read(const doc::Value& v) {
  Context ctx;
  auto out = read_value<T>(v, ctx);
  if (!out) {
    std::string name;
    if constexpr (Record<T>) {
      name = schema_of<T>().name();
    } else {
      name = "value";
    }
    std::vector<Failure> failures = ctx.failures();
    throw ValidationError(std::move(name), std::move(failures), ctx.failure_count());
  }
  return std::move(*out);
}

// The document form of a value: records as maps of their fields in declaration order (absent
// optionals left out), containers element by element, other types by their `to_doc()`.
template <class T>
doc::Value to_doc(const T& value) {
  if constexpr (Record<T>) {
    return schema_of<T>().write(value);
  } else if constexpr (requires { { value.to_doc() } -> std::convertible_to<doc::Value>; }) {
    return value.to_doc();
  } else if constexpr (std::same_as<T, bool> || std::is_arithmetic_v<T> ||
                       std::same_as<T, std::string> || std::same_as<T, Bytes> ||
                       std::same_as<T, doc::Value>) {
    return doc::Value(value);
  } else if constexpr (requires { value.has_value(); *value; }) {
    return value.has_value() ? to_doc(*value) : doc::Value();
  } else if constexpr (requires { value.index(); std::variant_size<T>::value; }) {
    return std::visit([](const auto& x) { return to_doc(x); }, value);
  } else if constexpr (requires { value.begin()->first; value.begin()->second; }) {
    doc::Map m;
    for (const auto& [k, v] : value) m.push_back(to_doc(k), to_doc(v));
    return doc::Value(std::move(m));
  } else if constexpr (requires { value.begin(); value.size(); }) {
    doc::Array a;
    for (const auto& item : value) a.push_back(to_doc(item));
    return doc::Value(std::move(a));
  } else {
    throw builtin::NotImplementedError("This field type has no document form.");
  }
}

// The default of a record field: the field of a default-built record.
template <class T, class F>
F field_default(F T::*member) {
  return T{}.*member;
}

// True when the record's field equals its default; a type without equality counts as unequal.
template <class T, class F>
bool equal_to_default(const T& record, F T::*member) {
  if constexpr (detail::Comparable<F>::value) {
    return record.*member == T{}.*member;
  } else {
    return false;
  }
}

namespace detail {
[[noreturn]] void fail_positive();
[[noreturn]] void fail_non_negative();
}  // namespace detail

// Common field checks: builtin::ValueError unless the number is above (at least) zero.
inline constexpr struct {
  template <class N>
  void operator()(const N& v) const {
    if (!(v > 0)) detail::fail_positive();
  }
} positive{};
inline constexpr struct {
  template <class N>
  void operator()(const N& v) const {
    if (v < 0) detail::fail_non_negative();
  }
} non_negative{};

template <class Fn>
auto Context::guard(Fn&& fn) -> std::optional<std::invoke_result_t<Fn>> {
  try {
    return std::optional<std::invoke_result_t<Fn>>(fn());
  } catch (const ValidationError& e) {
    absorb_nested(e);
  } catch (const builtin::TypeError& e) {
    fail(e.message(), std::current_exception());
  } catch (const builtin::ValueError& e) {
    fail(e.message(), std::current_exception());
  }
  return std::nullopt;
}

template <class Fn>
bool Context::guard_void(Fn&& fn) {
  try {
    fn();
    return true;
  } catch (const ValidationError& e) {
    absorb_nested(e);
  } catch (const builtin::TypeError& e) {
    fail(e.message(), std::current_exception());
  } catch (const builtin::ValueError& e) {
    fail(e.message(), std::current_exception());
  }
  return false;
}

}  // namespace revoziz::util::record
