// The production-data layout as a tree of nodes, for views of a device's production data.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "revoziz/datamodel/tree.hpp"

namespace revoziz::datamodel {

struct ProductionDataMember {
  std::string name;
  std::size_t addr;
  std::size_t size;
  std::string type;  // a legacy type key ("u16", "str", "time"...)
};

struct ProductionDataLayout {
  std::string name;
  std::size_t addr;
  std::size_t size;
  std::string type;
  std::vector<ProductionDataMember> members;
};

// The 108-byte struct "productionData", laid out as the type-2 production-data record.
extern const ProductionDataLayout STD_PRODUCTIONDATA_DEFDICT;

// A node of the layout with one child per member. It describes the layout only: it has no
// block and holds no data (read a record with get_data/get_value on a buffer of its size).
// KeyError for an unknown type key; DataInputError for a member outside the layout or of
// another size than its fixed-size type.
std::unique_ptr<MemoryNode> make_production_data_tree(
    const ProductionDataLayout& layout = STD_PRODUCTIONDATA_DEFDICT);

}  // namespace revoziz::datamodel
