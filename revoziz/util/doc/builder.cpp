/*
 * Builds a document value from a stream of parse events: scalars, and the starts and ends of
 * containers. Open containers sit on a stack of frames. A map frame alternates between holding a
 * pending key and pairing that key with the next value. A finished value goes into the frame below
 * it or becomes the single root, which take hands over once the stack is empty. Node count, depth,
 * string size and key kind are checked against the limits as events arrive, and every failure
 * raises InvalidFormatError.
 */
#include "revoziz/util/doc/builder.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "revoziz/exceptions.hpp"

namespace revoziz::util::doc::detail {

void Builder::fail(const std::string& why) const {
  throw InvalidFormatError(fmt::format("Invalid {} document: {}", format_, why));
}

void Builder::add_nodes(std::size_t n) {
  // Testing n against the maximum first keeps the subtraction from wrapping, so a huge count
  // cannot overflow nodes_.
  if (n > limits_.max_nodes || nodes_ > limits_.max_nodes - n) {
    fail(fmt::format("more than {} nodes.", limits_.max_nodes));
  }
  nodes_ += n;
}

void Builder::check_string(std::size_t size) const {
  if (size > limits_.max_string) {
    fail(fmt::format("a string of {} bytes exceeds the limit of {}.", size, limits_.max_string));
  }
}

void Builder::scalar(Value v) {
  add_nodes(1);
  place(std::move(v));
}

void Builder::begin_array(std::size_t size_hint) {
  add_nodes(1);
  // A second root is refused as soon as its container starts, not after its whole contents have
  // been built.
  if (has_root_ && stack_.empty()) fail("more than one root value.");
  if (stack_.size() >= limits_.max_depth) {
    fail(fmt::format("nesting deeper than {} levels.", limits_.max_depth));
  }
  Array a;
  // The hint comes from the input; never reserve more than the node budget left.
  a.reserve(std::min(size_hint, std::min<std::size_t>(limits_.max_nodes - nodes_, 4096)));
  stack_.push_back(Frame{Value(std::move(a)), Value(), false});
}

void Builder::begin_map(std::size_t size_hint) {
  add_nodes(1);
  if (has_root_ && stack_.empty()) fail("more than one root value.");
  if (stack_.size() >= limits_.max_depth) {
    fail(fmt::format("nesting deeper than {} levels.", limits_.max_depth));
  }
  Map m;
  m.reserve(std::min(size_hint, std::min<std::size_t>(limits_.max_nodes - nodes_, 4096)));
  stack_.push_back(Frame{Value(std::move(m)), Value(), false});
}

void Builder::end() {
  if (stack_.empty()) fail("unbalanced end of a container.");
  Frame f = std::move(stack_.back());
  stack_.pop_back();
  // A map that ends after an odd number of values still has its last key pending.
  if (f.has_key) fail("a map key without a value.");
  if (f.container.is_map()) check_unique_keys(f.container.as_map());
  place(std::move(f.container));
}

namespace {

// Small maps are compared key by key; that costs less than sorting them.
constexpr std::size_t PAIRWISE_KEYS = 16;

bool has_equal_keys(const Map& m) {
  for (std::size_t i = 1; i < m.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (m.entry(i).key == m.entry(j).key) return true;
    }
  }
  return false;
}

}  // namespace

void Builder::check_unique_keys(const Map& m) {
  if (m.size() < 2) return;
  // A small map with no duplicates returns here. A small map that has any, and every map over 16
  // keys, is sorted, so the key reported is the same whichever path found it.
  if (m.size() <= PAIRWISE_KEYS && !has_equal_keys(m)) return;
  // The keys in order, so that the duplicate named is the first in that order.
  sorted_keys_.clear();
  // These are pointers into m, valid for the duration of the check; the member buffer keeps its
  // capacity between calls.
  for (const auto& e : m) sorted_keys_.push_back(&e.key);
  std::sort(sorted_keys_.begin(), sorted_keys_.end(),
            [](const Value* a, const Value* b) { return compare(*a, *b) < 0; });
  for (std::size_t i = 1; i < sorted_keys_.size(); ++i) {
    if (*sorted_keys_[i] == *sorted_keys_[i - 1]) {
      fail(fmt::format("duplicate map key {}.", repr(*sorted_keys_[i])));
    }
  }
}

void Builder::place(Value&& v) {
  if (stack_.empty()) {
    if (has_root_) fail("more than one root value.");
    root_ = std::move(v);
    has_root_ = true;
    last_ = &root_;
    return;
  }
  Frame& f = stack_.back();
  if (f.container.is_array()) {
    Array& a = f.container.as_array();
    a.push_back(std::move(v));
    last_ = &a[a.size() - 1];
  } else if (!f.has_key) {
    // Applies only to keys: in a map frame with no pending key, the value being placed is the key.
    if (limits_.text_keys_only && !v.is_text()) {
      fail(fmt::format("map key {} is not a text.", repr(v)));
    }
    f.pending_key = std::move(v);
    f.has_key = true;
    last_ = &f.pending_key;
  } else {
    Map& m = f.container.as_map();
    m.push_back(std::move(f.pending_key), std::move(v));
    // Resets the frame so that it expects a key again.
    f.pending_key = Value();
    f.has_key = false;
    last_ = &m.entry(m.size() - 1).value;
  }
}

const Value& Builder::last() const {
  if (last_ == nullptr) fail("no value.");
  return *last_;
}

Value Builder::take() {
  if (!stack_.empty()) fail("unexpected end of input inside a container.");
  if (!has_root_) fail("no value.");
  // Clearing these lets the builder accept a new root after the value has been moved out.
  has_root_ = false;
  last_ = nullptr;
  return std::move(root_);
}

}  // namespace revoziz::util::doc::detail
