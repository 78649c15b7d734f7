// Simulator profiles are written by hand: any text must load or be refused with
// std::invalid_argument, never crash, hang or exhaust memory.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "tools/devsim/simulation.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    (void)devsim::SimulationProfile::from_json(std::string(reinterpret_cast<const char*>(data), size));
  } catch (const std::invalid_argument&) {
    // refused: the expected end for most inputs
  }
  return 0;
}
