// The ESP32-C3 row of flash_write (flash_write_esp32.cpp).
#pragma once

namespace bench {

// Writes an ESP32-C3 image through its over-the-air update at 230400 to a paced simulated
// transmitter (the ESP32 behind the main MCU) and prints the BODY's and the whole procedure's
// payload rate over the line rate, beside the framing limit of its 1024-byte packets.
void flash_write_esp32(bool quick, int runs);

}  // namespace bench
