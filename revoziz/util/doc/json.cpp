// JSON through nlohmann's SAX interface: its parser keeps an explicit stack, and we build our
// own tree with the limits checked at every event.
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "revoziz/exceptions.hpp"
#include "revoziz/util/doc/builder.hpp"
#include "revoziz/util/doc/read.hpp"

namespace revoziz::util::doc {

namespace {

class Sax : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit Sax(detail::Builder& b) : b_(b) {}

  // Every scalar event, keys included, goes to Builder::scalar through put, which always returns
  // true. A rejected event throws out of the parser instead of returning false.
  bool null() override { return put(Value()); }
  bool boolean(bool v) override { return put(Value(v)); }
  bool number_integer(number_integer_t v) override { return put(Value(static_cast<long long>(v))); }
  bool number_unsigned(number_unsigned_t v) override {
    return put(Value(static_cast<unsigned long long>(v)));
  }
  bool number_float(number_float_t v, const string_t& literal) override {
    // nlohmann hands integers beyond uint64 over as reals; they would silently lose digits.
    if (literal.find_first_of(".eE") == string_t::npos) {
      // A literal with no point and no exponent is an integer too large for nlohmann's integer
      // types, such as 18446744073709551616. It fails, and the message shows at most 40 characters
      // of it.
      b_.fail(fmt::format("integer {} is out of range.", literal.substr(0, 40)));
    }
    return put(Value(static_cast<double>(v)));
  }
  bool string(string_t& v) override {
    b_.check_string(v.size());
    return put(Value(std::move(v)));
  }
  bool binary(binary_t&) override { b_.fail("binary values are not JSON."); }
  bool start_object(std::size_t) override {
    b_.begin_map(0);
    return true;
  }
  // Keys arrive as ordinary text scalars, and the builder's frame pairs each one with the value
  // that follows it.
  bool key(string_t& v) override {
    b_.check_string(v.size());
    return put(Value(std::move(v)));
  }
  bool end_object() override {
    b_.end();
    return true;
  }
  bool start_array(std::size_t) override {
    b_.begin_array(0);
    return true;
  }
  bool end_array() override {
    b_.end();
    return true;
  }
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& e) override {
    // Only the message is kept. Returning false stops sax_parse, and from_json turns the stop into
    // the failure.
    error_ = fmt::format("{} (at byte {})", e.what(), position);
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  bool put(Value v) {
    b_.scalar(std::move(v));
    return true;
  }
  detail::Builder& b_;
  std::string error_;
};

}  // namespace

Value from_json(std::string_view text, const Limits& limits) {
  detail::Builder builder(limits, "JSON");
  Sax sax(builder);
  // strict is true, so any text after the first value is an error. Comments are not ignored, so
  // they count as malformed.
  const bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &sax,
                                            nlohmann::json::input_format_t::json, true, false);
  // An empty stored error means the parse stopped without calling parse_error, and the generic
  // message covers that case.
  if (!ok) builder.fail(sax.error().empty() ? std::string("malformed text.") : sax.error());
  return builder.take();
}

}  // namespace revoziz::util::doc
