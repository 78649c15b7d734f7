// Fuzz target: the legacy tree factory over a settings definition from MessagePack. A hostile
// definition may only be refused with an error of the library's hierarchy; a tree it builds
// must survive reading every node and legitimizing every block.
#include <cstddef>
#include <cstdint>

#include "fuzz/msgpack_input.hpp"
#include "revoziz/datamodel/tree_factory.hpp"
#include "revoziz/exceptions.hpp"
#include "revoziz/util/doc/read.hpp"

namespace {

namespace dm = revoziz::datamodel;

void exercise(dm::SettingsTree& tree) {
  for (dm::TreeNode* n : tree.iter_down()) {
    auto& m = static_cast<dm::MemoryNode&>(*n);
    try {
      (void)m.data();
      (void)m.value();
      (void)m.default_data();
      (void)m.is_value_in_ranges();
    } catch (const revoziz::Error&) {
    }
    if (auto* u = dynamic_cast<dm::UnionNode*>(n)) (void)u->active_children();
  }
  (void)tree.iter_down_active_children();
  for (std::size_t i = 0; i < tree.size(); ++i) {
    try {
      tree.block_at(i).legitimize();
    } catch (const revoziz::Error&) {
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto input = revoziz::fuzz::msgpack_input(data, size);
  if (!input) return 0;
  revoziz::util::doc::Value& v = *input;
  try {
    dm::TreeFactory factory(std::move(v));
    exercise(factory.make_settings_tree());
  } catch (const revoziz::Error&) {
  }
  return 0;
}
