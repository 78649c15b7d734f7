/*
 * Builds a one-level tree of MemoryNodes from a flat layout: a root for the whole record and one
 * child per member, each typed by looking up its type key. Members are checked in declaration
 * order, and the first failure throws before the root gets any children, so a bad layout yields no
 * tree.
 */
#include "revoziz/datamodel/proddata_tree.hpp"

#include <set>
#include <string_view>

#include <fmt/format.h>

#include "revoziz/exceptions.hpp"

namespace revoziz::datamodel {

// The members run in ascending address and tile the 108 bytes without gaps, ending with crc32 at
// 104 to 108. The address-ordered search in find_node_in_space relies on this order.
const ProductionDataLayout STD_PRODUCTIONDATA_DEFDICT{
    "productionData",
    0,
    108,
    "struct",
    {
        {"structureType", 0, 1, "u8"},   {"nurvbusType1", 1, 1, "u8"},
        {"nurvbusType2", 2, 1, "u8"},    {"productID", 3, 17, "str"},
        {"productChr", 20, 1, "str"},    {"productSubNr", 21, 1, "u8"},
        {"productMainNr", 22, 2, "u16"}, {"orgProdVersion", 24, 2, "u16"},
        {"hwVersion", 26, 2, "u16"},     {"purchaseOrder", 28, 4, "u32"},
        {"productionDate", 32, 4, "time"}, {"idNumber", 36, 4, "u32"},
        {"serialNumber", 40, 4, "u32"},  {"orgSwName", 44, 18, "str"},
        {"orgSwVersion", 62, 2, "u16"},  {"temperature", 64, 2, "u16"},
        {"factoryName", 66, 18, "str"},  {"batchNumber", 84, 17, "str"},
        {"humidity", 101, 1, "u8"},      {"testVersion", 102, 2, "u16"},
        {"crc32", 104, 4, "bin"},
    }};

std::unique_ptr<MemoryNode> make_production_data_tree(const ProductionDataLayout& layout) {
  auto root = std::make_unique<MemoryNode>(layout.name, layout.addr, layout.size,
                                           type_by_key(layout.type));
  std::vector<std::unique_ptr<TreeNode>> members;
  std::set<std::string_view> names;
  for (const ProductionDataMember& m : layout.members) {
    const Type& type = type_by_key(m.type);
    // The checks use subtraction so that no sum can overflow: in a layout at 0 of size 108, a
    // member at 104 of size 4 passes, but one of size 5 fails because 5 > 108 - 104.
    if (m.addr < layout.addr || m.addr - layout.addr > layout.size ||
        m.size > layout.size - (m.addr - layout.addr))
      throw DataInputError(fmt::format("Member {} lies outside {}.", m.name, layout.name));
    // Only a type with a fixed size is checked; a type without one accepts any member size.
    if (type.size() && *type.size() != m.size)
      throw DataInputError(fmt::format("Member {} is {} bytes long, but its type {} takes {}.",
                                       m.name, m.size, m.type, *type.size()));
    // The set holds string_views into layout's members, which stay valid for the whole call.
    if (!names.insert(m.name).second)
      throw DataInputError(fmt::format("Member name {} is not unique.", m.name));
    members.push_back(std::make_unique<MemoryNode>(m.name, m.addr, m.size, type));
  }
  root->set_children(std::move(members));
  return root;
}

}  // namespace revoziz::datamodel
