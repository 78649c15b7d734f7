// The settings tree of make_views_definition.py: block "Unit" (id, limits.lo/hi,
// pair.first, pair.inner.second/third, flags.flags[0..7] at byte 7, crc16; 10 bytes, default
// 01..0A) and block "Twin" (levels.levels[0..1].min/max, crc16; 6 bytes, default 11..16).
#pragma once

#include <memory>
#include <stdexcept>
#include <string_view>

#include "revoziz/datamodel/tree_factory.hpp"
#include "revoziz/util/doc/read.hpp"
#include "support/subprocess.hpp"

namespace revoziz::datamodel::testing {

inline const util::doc::Value& views_definition() {
  static const util::doc::Value def = [] {
    const auto r = revoziz::testing::run_process(
        {"python3", REVOZIZ_SOURCE_DIR "/tests/revoziz/datamodel/make_views_definition.py"});
    if (r.exit_status != 0) throw std::runtime_error("make_views_definition.py failed");
    return util::doc::from_json(r.out);
  }();
  return def;
}

inline std::unique_ptr<SettingsTree> make_views_tree() {
  TreeFactory factory(views_definition());
  factory.make_settings_tree();
  return factory.take_settings_tree();
}

inline MemoryNode& memory_node(const Tree& tree, std::string_view path) {
  return dynamic_cast<MemoryNode&>(tree[path]);
}

}  // namespace revoziz::datamodel::testing
