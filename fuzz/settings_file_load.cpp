// Fuzz target: a settings file read from disk (`load`, which also takes ZIP archives) and the
// same bytes through `deserialize`. Refusals must be validation or format errors.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/temp_input.hpp"
#include "revoziz/devset/container.hpp"
#include "revoziz/devset/settings_file.hpp"
#include "revoziz/exceptions.hpp"
#include "revoziz/util/record.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace ds = revoziz::devset;
  // A dummy key, so that encrypted inputs reach the cipher.
  static const ds::ScopedSettingsFileKey key{std::string("0123456789abcdefghijklmnopqrstuv")};
  auto guarded = [](auto&& read) {
    try {
      read();
    } catch (const revoziz::util::record::ValidationError&) {
    } catch (const revoziz::InvalidFormatError&) {
    }
  };
  guarded([&] { (void)ds::deserialize(revoziz::ByteView(data, size)); });
  const revoziz::fuzz::TempInput input("settings", data, size);
  guarded([&] { (void)ds::load(input.path()); });
  return 0;
}
