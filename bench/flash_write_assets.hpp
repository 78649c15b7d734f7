// The asset row of flash_write: an asset collection written into a display board's external
// flash on the paced simulator at the negotiated 230400.
#pragma once

#include "tools/devsim/mcu.hpp"

namespace bench {

// Prints one line: the whole procedure's payload bytes per second over the line rate (erases,
// check and marker included) beside the framing limit of the frames it sends, the median of
// `runs`. `quick`: a small image, for a smoke run.
void flash_write_assets(const devsim::Guards& guards, bool quick, int runs);

}  // namespace bench
