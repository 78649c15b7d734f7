// Builds a document tree from a reader's events and enforces the limits of untrusted input.
#pragma once

#include <string>
#include <vector>

#include "revoziz/util/doc/read.hpp"
#include "revoziz/util/doc/value.hpp"

namespace revoziz::util::doc::detail {

class Builder {
 public:
  Builder(const Limits& limits, std::string format) : limits_(limits), format_(std::move(format)) {}

  // Each raises InvalidFormatError when a limit is passed or the event is out of place.
  void scalar(Value v);
  void begin_array(std::size_t size_hint);
  void begin_map(std::size_t size_hint);
  // Ends the innermost container; a map with a key left over or a duplicate key fails.
  void end();
  // Counts nodes that arrive in one piece (a copied YAML alias).
  void add_nodes(std::size_t n);
  void check_string(std::size_t size) const;

  std::size_t depth() const noexcept { return stack_.size(); }
  bool done() const noexcept { return stack_.empty() && has_root_; }
  // The finished root; fails when the document is incomplete.
  Value take();
  // The value that the last completed node was; valid until the next event.
  const Value& last() const;

  [[noreturn]] void fail(const std::string& why) const;

 private:
  struct Frame {
    Value container;
    Value pending_key;
    bool has_key = false;
  };
  void place(Value&& v);
  // Fails on a key that occurs twice in the map.
  void check_unique_keys(const Map& m);

  Limits limits_;
  std::string format_;
  std::vector<Frame> stack_;
  Value root_;
  bool has_root_ = false;
  std::size_t nodes_ = 0;
  const Value* last_ = nullptr;
  // Scratch for check_unique_keys, kept between maps.
  std::vector<const Value*> sorted_keys_;
};

}  // namespace revoziz::util::doc::detail
