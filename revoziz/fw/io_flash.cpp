#include "revoziz/fw/io_flash.hpp"

#include "revoziz/id/io_boards.hpp"

namespace revoziz::fw {

std::optional<bool> io_32kb(const id::KVID& kvid) {
  const auto& project = kvid.project();
  if (project.namespace_id() != id::NAMESPACE_FIRMWARE ||
      !id::contains_swid(id::IO_CPU_SWIDS, project.to_tuple())) {
    return std::nullopt;
  }
  // Ordered as versions are: 05pre5 .. 05pre254, the snapshot 05pre, the final 05 and every
  // later major are at least 05pre5.
  return !(kvid.version() < id::KVVersion(5, 5));
}

}  // namespace revoziz::fw
