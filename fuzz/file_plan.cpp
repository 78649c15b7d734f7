// Fuzz target: a source file planned from the file alone. The first byte chooses a KPK package,
// a hestpack (both ZIP archives read from disk, their settings members screened by their
// digests) or a settings file's compatibility digests straight from the bytes; every plan is
// then described. Refusals must be errors of the library's hierarchy.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/quiet_logs.hpp"
#include "revoziz/exceptions.hpp"
#include "revoziz/flashing/plan/file_plan.hpp"
#include "revoziz/flashing/plan/settings_digests.hpp"
#include "tests/revoziz/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
namespace plan = revoziz::flashing::plan;

// A file in a folder of this process's own, named as the planner expects a package to be.
fs::path written(const char* name, const std::uint8_t* data, std::size_t size) {
  static const revoziz::testing::TempFolder folder;
  const fs::path file = folder.path() / name;
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  return file;
}

void describe(const plan::FilePlan& p) {
  (void)p.describe();
  for (const auto* item : p.get_items()) (void)item->text();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  revoziz::fuzz::quiet_logs();
  if (size == 0) return 0;
  const std::uint8_t* body = data + 1;
  const std::size_t length = size - 1;
  try {
    switch (data[0] % 3) {
      case 0: describe(plan::FilePlan::from_kpk(written("SW0650-50v04-1.kpk", body, length))); break;
      case 1: describe(plan::FilePlan::from_hestpack(written("release.hestpack", body, length))); break;
      default: (void)plan::settings_compat_lists(revoziz::ByteView(body, length)); break;
    }
  } catch (const revoziz::Error&) {
  }
  return 0;
}
