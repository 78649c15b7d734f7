// Whole-file reads that never trust a file's size, and file replacement that a concurrent
// reader or writer cannot observe half-done: several threads and processes (the window's
// worker, a flashing run, a second program) share the cache folders.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>

#include <sys/types.h>

#include "revoziz/util/bytes.hpp"

namespace revoziz::util {

// Reads the whole regular file. The buffer grows with the bytes that arrive, so a file that
// claims or reaches a huge size costs at most `cap` bytes of memory.
// builtin::FileNotFoundError: no such file, or not a regular file.
// InvalidFileError: more than `cap` bytes.
// builtin::OSError: the file cannot be opened or read to its end.
Bytes read_file(const std::filesystem::path& file, std::uint64_t cap);

// A new file that takes `target`'s place only when committed: written under a unique name in
// the target's folder (two writers of one target never share it), flushed to disk, renamed
// over the target, and the folder flushed. Dropped uncommitted, it leaves no trace and the
// target untouched. Errors are builtin::OSError.
class AtomicFile {
 public:
  enum class Umask { applied, ignored };
  // Creates the target's folder when missing. The file gets `mode` on commit, less the umask
  // unless told otherwise (a copy that keeps another file's mode).
  explicit AtomicFile(std::filesystem::path target, mode_t mode = 0644, Umask umask = Umask::applied);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  void write(std::span<const std::uint8_t> bytes);
  // The temporary file's path, e.g. for a check of what was written before commit.
  const std::filesystem::path& temporary() const { return temporary_; }
  const std::filesystem::path& target() const { return target_; }
  // Flushes, renames over the target and flushes the folder. Once only.
  void commit();

 private:
  std::filesystem::path target_;
  std::filesystem::path temporary_;
  mode_t mode_;
  Umask umask_;
  int fd_ = -1;
  bool committed_ = false;
};

// Replaces `file` with `bytes` through an AtomicFile. With `accept`, the written temporary file
// is handed to it first; a false answer drops it and returns false (the target untouched).
bool replace_file(const std::filesystem::path& file, std::span<const std::uint8_t> bytes,
                  const std::function<bool(const std::filesystem::path&)>& accept = {},
                  mode_t mode = 0644);

// An exclusive advisory lock on `lock_file` (created when missing) for the scope: writers of one
// shared folder take it around a read-modify-write. Blocks until the lock is free.
class FileLock {
 public:
  explicit FileLock(const std::filesystem::path& lock_file);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace revoziz::util
