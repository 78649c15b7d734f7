// The rows of flash_write for the TI chips (flash_write_ti.cpp).
#pragma once

namespace bench {

// Writes the CC2538 through its TI ROM and the CC2541 over the bus, `runs` times each and
// interleaved, and prints their rows; `quick`: little data, for a smoke run.
void ti_rows(bool quick, int runs);

}  // namespace bench
