// Fuzz target: the bytes of a settings file decoded (JSON, plain or encrypted MessagePack),
// its version told and its version-3 content parsed and written again. Refusals must be
// validation or format errors.
#include <cstddef>
#include <cstdint>
#include <string>

#include "revoziz/devset/container.hpp"
#include "revoziz/devset/settings_file.hpp"
#include "revoziz/exceptions.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace ds = revoziz::devset;
  // A dummy key, so that encrypted inputs reach the cipher.
  static const ds::ScopedSettingsFileKey key{std::string("0123456789abcdefghijklmnopqrstuv")};
  try {
    const auto document = ds::interpret_raw_data(revoziz::ByteView(data, size));
    (void)ds::identify_version(document);
    const ds::SettingsFileContent content = ds::parse(document);
    (void)ds::serialize(content);
  } catch (const revoziz::util::record::ValidationError&) {
  } catch (const revoziz::InvalidFormatError&) {
  }
  return 0;
}
