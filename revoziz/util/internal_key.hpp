// Opaque keys for entries that never pass through a file or the network.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "revoziz/util/doc/value.hpp"

namespace revoziz::util {

// Two keys are equal only when they are the same object, and a key hashes by its identity.
// A derived kind may define its own equality by overriding equals() and hash(). Keys are held
// by shared pointer (`Key` below) so that their identity survives copying of the maps that use
// them.
class InternalKey {
 public:
  InternalKey() = default;
  InternalKey(const InternalKey&) = delete;
  InternalKey& operator=(const InternalKey&) = delete;
  virtual ~InternalKey() = default;

  virtual bool equals(const InternalKey& other) const noexcept { return this == &other; }
  virtual std::size_t hash() const noexcept { return std::hash<const void*>{}(this); }

  // The validation rule of an `InternalKey` field: keys are made by the library, never read
  // from data, so every document value raises builtin::TypeError
  // "Not an internally generated key.".
  static std::shared_ptr<const InternalKey> from_doc(const doc::Value& v);
};

using InternalKeyPtr = std::shared_ptr<const InternalKey>;

// Equality and hash of held keys by the keys' own rules, for use in unordered containers.
struct InternalKeyEqual {
  bool operator()(const InternalKeyPtr& a, const InternalKeyPtr& b) const noexcept {
    if (!a || !b) return a == b;
    return a->equals(*b);
  }
};
struct InternalKeyHash {
  std::size_t operator()(const InternalKeyPtr& k) const noexcept { return k ? k->hash() : 0; }
};

}  // namespace revoziz::util
