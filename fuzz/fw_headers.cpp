// Any bytes as image or device flash through the header and production-data parsers: only the
// documented errors may come out, and nothing may be read past the input.
#include <cstddef>
#include <cstdint>

#include "revoziz/exceptions.hpp"
#include "revoziz/fw/headers.hpp"
#include "revoziz/habi/general_header.hpp"
#include "revoziz/prod/production_data.hpp"

namespace {
constexpr std::uint64_t FLASH = 0x08000000;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace revoziz;
  const ByteView input(data, size);
  try {
    const auto headers = fw::read_image_headers(input, FLASH);
    fw::bootloader_area(input, headers.bootloader);
    fw::firmware_area(input, FLASH, headers);
    const auto bl = headers.bootloader;
    const std::size_t after = headers.bootloader_header_offset + fw::BootloaderHeader::length;
    prod::production_data_from_bytes(input.subspan(after));
    habi::cut_plugin(input, FLASH, bl.plugin_start_addr);
  } catch (const InvalidFormatError&) {
  } catch (const builtin::ValueError&) {
  }
  try {
    habi::cut_plugin(input, 0, 0);
  } catch (const InvalidFormatError&) {
  } catch (const builtin::ValueError&) {
  }
  try {
    prod::production_data_from_bytes(input);
  } catch (const InvalidFormatError&) {
  } catch (const builtin::ValueError&) {
  }
  return 0;
}
