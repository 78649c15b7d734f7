/*
 * Orders composite and union types so that each node comes after its predecessors in the
 * dependency graph. dependency_graph adds the composites, stably sorted by type number, and then
 * the unions to a Graph. waves runs a layered topological sort on the predecessor counts, and sort
 * maps the resulting node indices back to UUIDs. When some nodes never become ready, waves walks
 * back through still-pending predecessors until one repeats, then throws a DataInputError listing
 * that cycle.
 */
#include "revoziz/fw/data/references.hpp"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "revoziz/fw/data/references_detail.hpp"

namespace revoziz::fw::data {

using detail::dependency_graph;
using detail::Graph;
using detail::waves;

namespace detail {

// Composites by type number (none counts as 0, ties in configuration order), then unions.
Graph dependency_graph(const Pass2Configuration& c2) {
  std::vector<std::pair<std::int64_t, const std::pair<Uuid, Pass2CompositeType>*>> composites;
  composites.reserve(c2.composite_types.size());
  for (const auto& item : c2.composite_types) composites.emplace_back(item.second.type_number.value_or(0), &item);
  // Stable, so equal numbers keep configuration order: numbers 2, none, 2 give the unnumbered one
  // (as 0) first, then both 2s as listed.
  std::stable_sort(composites.begin(), composites.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  Graph g;
  for (const auto& [number, item] : composites) g.add(item->first, item->second.members);
  for (const auto& [key, u] : c2.union_types) g.add(key, u.members);
  return g;
}

std::string cycle_text(const std::vector<Uuid>& cycle) {
  std::string out;
  for (const auto& u : cycle) {
    if (!out.empty()) out += ", ";
    out += u.str();
  }
  return out;
}

// The order in waves; on a cycle, DataInputError naming one.
std::vector<std::size_t> waves(const Graph& g) {
  std::vector<std::size_t> pending(g.nodes.size());
  std::vector<std::size_t> ready;
  for (std::size_t i = 0; i < g.nodes.size(); ++i) {
    pending[i] = g.predecessors[i].size();
    if (pending[i] == 0) ready.push_back(i);
  }
  std::vector<std::size_t> order;
  order.reserve(g.nodes.size());
  while (!ready.empty()) {
    std::vector<std::size_t> wave;
    // Swapping empties ready, so nodes freed while this wave runs form the next wave.
    wave.swap(ready);
    for (std::size_t n : wave) {
      order.push_back(n);
      for (std::size_t s : g.successors[n]) {
        if (--pending[s] == 0) ready.push_back(s);
      }
    }
  }
  if (order.size() == g.nodes.size()) return order;
  // Every node left waits for another one left: walk back until a node repeats.
  std::size_t n = 0;
  while (pending[n] == 0) ++n;
  std::vector<std::size_t> walk;
  std::vector<std::size_t> seen_at(g.nodes.size(), SIZE_MAX);
  while (seen_at[n] == SIZE_MAX) {
    seen_at[n] = walk.size();
    walk.push_back(n);
    // Takes the first still-pending predecessor. One always exists, because a node stays pending
    // only while some predecessor has not been emitted.
    for (std::size_t p : g.predecessors[n]) {
      if (pending[p] != 0) {
        n = p;
        break;
      }
    }
  }
  std::vector<Uuid> cycle;
  // Reading the walk backwards, down to the repeated node's first visit, gives the cycle in
  // predecessor-to-successor order. The first node is then appended again to close it.
  for (std::size_t i = walk.size(); i-- > seen_at[n];) cycle.push_back(g.nodes[walk[i]]);
  cycle.push_back(cycle.front());
  throw DataInputError(
      fmt::format("Composite and union types contain each other in a cycle: {}.", cycle_text(cycle)));
}

}  // namespace detail

std::vector<Uuid> sort(const Pass2Configuration& c2) {
  const Graph g = dependency_graph(c2);
  std::vector<Uuid> out;
  for (std::size_t n : waves(g)) out.push_back(g.nodes[n]);
  return out;
}

}  // namespace revoziz::fw::data
