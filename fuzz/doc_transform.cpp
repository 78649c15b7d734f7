// Fuzz target: the documentation image transform over any text. It never fails; text without
// an image tag comes back unchanged, and every listed image is taken from the input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "revoziz/datamodel/doc_transform.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view html(reinterpret_cast<const char*>(data), size);
  const auto r = revoziz::datamodel::doc_transform(html, "img/");
  if (html.find("<img") == std::string_view::npos && r.text != html) __builtin_trap();
  for (const auto& image : r.images)
    if (image.empty() || html.find(image) == std::string_view::npos) __builtin_trap();
  return 0;
}
