// The device's end of a pseudo-terminal pair, with the thread that reads it: the raw line at
// 115200 baud, a wake descriptor that ends the thread and interrupts a blocked write, and
// writes that wait for the computer to read.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "revoziz/util/bytes.hpp"

namespace devsim {

class PtyLine {
 public:
  // What the reading thread does when a read fails: end, or wait for the computer to open
  // the line again.
  enum class OnReadError { STOP, WAIT };
  // Bytes as they arrive, on the line's thread.
  using Reader = std::function<void(revoziz::ByteView)>;

  PtyLine();
  ~PtyLine();
  PtyLine(const PtyLine&) = delete;
  PtyLine& operator=(const PtyLine&) = delete;

  // The slave side; open it as the serial port.
  const std::string& path() const { return path_; }
  // The baud rate that the computer set on the line (0 once it is closed).
  int baudrate() const;

  void start(Reader reader, OnReadError on_error);
  void stop();
  // Writes every byte unless the line closes or a stop is requested.
  void write_all(revoziz::ByteView bytes);
  // A stalled line stops taking the computer's bytes, as a hung adapter does: once the
  // pseudo-terminal's buffer is full, the computer's writes block.
  void set_stalled(bool stalled) { stalled_ = stalled; }
  // Closes the line, as an unplugged adapter does (its path is gone); callable from the line's
  // thread.
  void close();
  bool closed() const;
  // Whether every byte that the computer sent was read and handed to the reader.
  bool drained() const;

 private:
  void run(const Reader& reader, OnReadError on_error);

  std::string path_;
  std::atomic<int> master_ = -1;
  int slave_ = -1;
  int wake_ = -1;
  std::thread thread_;
  bool running_ = false;
  std::atomic<bool> stalled_ = false;
  std::atomic<bool> reading_ = false;  // between a wake-up for input and the reader's return
  mutable std::mutex write_mutex_;
};

}  // namespace devsim
