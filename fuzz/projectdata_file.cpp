// Fuzz target: a project-data file (plain MessagePack or a ZIP archive holding one) read and
// checked from disk, then resolved and padded (wear capsules included). Refusals must be format
// or file-not-found errors.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "revoziz/exceptions.hpp"
#include "revoziz/fw/data/wear.hpp"
#include "revoziz/user_platform/files.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace up = revoziz::user_platform;
  // Dummy sign-off values, so that safe composites are padded too: deployments install their own.
  static const bool signoff = [] {
    revoziz::fw::data::signoff_defaults().set(revoziz::fw::data::SignOffParameters{0x11111111, 0x22222222});
    return true;
  }();
  (void)signoff;
  static const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("fuzz-projectdata-" + std::to_string(::getpid()));
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  try {
    (void)up::get_file_schema_version(file);
    (void)up::load_static(up::load_file(file), true);
  } catch (const revoziz::InvalidFormatError&) {
  } catch (const revoziz::builtin::FileNotFoundError&) {
  }
  std::filesystem::remove(file);
  return 0;
}
