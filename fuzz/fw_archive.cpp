// Fuzz target: a device file or package as the archive readers see it past the manifest: the
// member names read from the bytes, every member read through the nested level, the device-file
// readers and the package description. Refusals must be format, validation or missing-member
// errors.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/temp_input.hpp"
#include "revoziz/devset/container.hpp"
#include "revoziz/exceptions.hpp"
#include "revoziz/fw/metadata/package_info.hpp"
#include "revoziz/fw/package.hpp"
#include "revoziz/util/record.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fw = revoziz::fw;
  // A dummy key, so that encrypted device files reach the cipher.
  static const revoziz::devset::ScopedSettingsFileKey key{std::string("0123456789abcdefghijklmnopqrstuv")};
  // A cap of 64 MiB keeps a replay of sizes claimed near it cheap; fuzz/build's malloc limit
  // lies below it, so memory taken for a size an input only claims is a finding.
  static const fw::ScopedArchiveLimits limits{fw::ArchiveLimits{std::uint64_t{64} << 20}};
  const revoziz::fuzz::TempInput input("archive", data, size);
  auto guarded = [](auto&& read) {
    try {
      read();
    } catch (const revoziz::InvalidFormatError&) {
    } catch (const revoziz::util::record::ValidationError&) {
    } catch (const revoziz::builtin::FileNotFoundError&) {
    }
  };
  std::vector<std::string> names;
  guarded([&] { names = fw::get_member_names(revoziz::ByteView(data, size)); });
  // A few members are enough to reach the nested level; a huge directory stays cheap.
  if (names.size() > 8) names.resize(8);
  for (const auto& name : names) guarded([&] { (void)fw::get_bytestream(input.path(), name); });
  fw::clear_bytestream_memo();
  guarded([&] { (void)fw::read_korvant_file(input.path()); });
  guarded([&] { (void)fw::interpret_korvant_file(input.path()); });
  guarded([&] { (void)fw::metadata::read_package_info(input.path()); });
  return 0;
}
