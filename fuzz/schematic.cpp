// Fuzz target: the tree factory's memory-map tree, struct tree and schematic over a MessagePack
// map {"settings": settings definition, "memmap": memory-map definition}. A hostile definition
// may only be refused with an error of the library's hierarchy; what it builds must survive
// every selector and finder read.
#include <cstddef>
#include <cstdint>

#include "fuzz/msgpack_input.hpp"
#include "revoziz/datamodel/tree_factory.hpp"
#include "revoziz/exceptions.hpp"
#include "revoziz/util/doc/read.hpp"

namespace {

namespace dm = revoziz::datamodel;
namespace doc = revoziz::util::doc;

// Only errors of the library's hierarchy are swallowed; any other exception reaches the fuzzer as
// a finding.
template <typename F>
void guarded(F&& f) {
  try {
    f();
  } catch (const revoziz::Error&) {
  }
}

// Probes six types at indices 0, 3, 13 and 2^40, the last far beyond any small map. Each call is
// guarded separately, so one refusal does not skip the remaining reads.
void read_finder(const dm::NodeFinder& finder) {
  for (const dm::Type* type : {&dm::bit, &dm::u4, &dm::u8, &dm::u16, &dm::i32, &dm::struct_}) {
    for (std::int64_t index : {std::int64_t{0}, std::int64_t{3}, std::int64_t{13}, std::int64_t{1} << 40}) {
      guarded([&] { (void)finder.get_node(*type, index); });
      guarded([&] { (void)finder.get_value(*type, index, std::nullopt, true); });
      guarded([&] { (void)finder.get_data(*type, index, std::nullopt, true); });
      guarded([&] { (void)finder.get_memory_space(*type, index); });
    }
  }
}

// Calls every selector read on the settings tree, then reads every schematic group's two finders,
// then a finder rooted at each node of the memory-map tree.
void exercise(dm::TreeFactory& factory) {
  dm::SettingsTree& settings = factory.tree_settings();
  for (dm::TreeNode* n : settings.iter_down()) {
    auto* selector = dynamic_cast<dm::AbstractSelectorNode*>(n);
    if (selector == nullptr) continue;
    guarded([&] { (void)selector->get_type_properties(); });
    guarded([&] { (void)selector->is_inside_struct(); });
    guarded([&] { (void)selector->memmap_value(); });
    guarded([&] { (void)selector->memmap_data(); });
    guarded([&] { (void)selector->memmap_memory_space(); });
    guarded([&] { (void)selector->struct_node(); });
    if (auto* vs = dynamic_cast<dm::ValueSelectorNode*>(n)) {
      guarded([&] { (void)vs->colliding_struct_nodes(); });
      // Tries binding the value selector to each node of its group's struct tree; a group without
      // a struct tree is skipped.
      guarded([&] {
        const dm::ValueSelectGroup& g = vs->group();
        if (g.struct_node == nullptr) return;
        const auto nodes = g.struct_node->iter_down();
        // The limit of 64 nodes bounds the work done per selector on large struct trees.
        for (std::size_t i = 0; i < nodes.size() && i < 64; ++i)
          guarded([&] { vs->set_struct_node(g, static_cast<dm::MemoryNode&>(*nodes[i])); });
      });
    }
  }
  if (const dm::Schematic* s = factory.schematic()) {
    for (const auto& [number, group] : s->groups) {
      for (const dm::Type* type : {&dm::bit, &dm::u32})
        (void)group->get_active_settings_nodes(5, type);
      read_finder(group->memmap_finder);
      read_finder(group->struct_finder);
    }
  }
  for (dm::TreeNode* n : factory.tree_memmap().iter_down())
    read_finder(dm::NodeFinder(static_cast<dm::MemoryNode*>(n)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto input = revoziz::fuzz::msgpack_input(data, size);
  if (!input) return 0;
  doc::Value& v = *input;
  // Inputs whose top level is not a map exercise nothing.
  if (!v.is_map()) return 0;
  const doc::Map& top = v.as_map();
  const doc::Value* settings = top.find("settings");
  const doc::Value* memmap = top.find("memmap");
  // The memory map alone, then everything in the order a caller builds it.
  if (memmap != nullptr) {
    // An empty settings value makes the memory map the only definition this factory builds.
    dm::TreeFactory alone(doc::Value(), *memmap);
    guarded([&] {
      alone.make_memmap_tree();
      exercise(alone);
    });
  }
  if (settings == nullptr) return 0;
  // When the input has no "memmap", an empty value is passed in its place.
  dm::TreeFactory factory(*settings, memmap != nullptr ? *memmap : doc::Value());
  guarded([&] {
    factory.make_settings_tree();
    // A failing memory map is guarded on its own, so the struct tree and schematic are still
    // attempted.
    if (memmap != nullptr) guarded([&] { factory.make_memmap_tree(); });
    factory.make_struct_tree();
    factory.make_schematic();
  });
  // Runs even when a build step threw, over whatever parts were built.
  exercise(factory);
  return 0;
}
