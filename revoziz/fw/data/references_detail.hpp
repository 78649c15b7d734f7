// Internals that the parts of the references module share: its logger, the data-type
// reference of a member, and the dependency graph of composite and union types.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "revoziz/fw/data/references.hpp"
#include "revoziz/util/logging/logger.hpp"
#include "revoziz/util/logging/module_loggers.hpp"

namespace revoziz::fw::data::detail {

inline auto& logger() { return util::logging::module_logger("revoziz.fw.data.references"); }

// The member's data type when it is a reference, else null.
const RichReference* datatype_ref(const Pass2Member& m);

struct Graph {
  std::vector<Uuid> nodes;
  std::unordered_map<Uuid, std::size_t> index;
  std::vector<std::vector<std::size_t>> successors;
  std::vector<std::vector<std::size_t>> predecessors;

  std::size_t ensure(const Uuid& u) {
    const auto [it, fresh] = index.try_emplace(u, nodes.size());
    if (fresh) {
      nodes.push_back(u);
      successors.emplace_back();
      predecessors.emplace_back();
    }
    return it->second;
  }
  template <class Members>
  void add(const Uuid& node, const Members& members) {
    const std::size_t n = ensure(node);
    for (const auto& [key, m] : members) {
      const auto* r = datatype_ref(m);
      if (r == nullptr) continue;
      const std::size_t p = ensure(r->pointer.uuid());
      successors[p].push_back(n);
      predecessors[n].push_back(p);
    }
  }
};

// Composites by type number (none counts as 0, ties in configuration order), then unions.
Graph dependency_graph(const Pass2Configuration& c2);
// The UUIDs joined by ", ".
std::string cycle_text(const std::vector<Uuid>& cycle);
// The order in waves; on a cycle, DataInputError naming one.
std::vector<std::size_t> waves(const Graph& g);

}  // namespace revoziz::fw::data::detail
