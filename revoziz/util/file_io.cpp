/*
 * Reads whole files under a byte cap, and replaces files by writing a hidden temporary beside the
 * target and renaming it over. AtomicFile owns the temporary's descriptor from construction:
 * write() appends through write_all, and commit() sets the mode, flushes, closes, renames and
 * flushes the folder, in that order. Its destructor deletes the temporary unless commit() got past
 * the rename. replace_file wraps that sequence with an optional check of the temporary, and
 * FileLock holds an flock on its descriptor for its lifetime.
 */
#include "revoziz/util/file_io.hpp"

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "revoziz/exceptions.hpp"

namespace revoziz::util {

namespace fs = std::filesystem;

namespace {

std::string os_reason() { return std::strerror(errno); }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Loops because write may take fewer bytes than asked: writing 10 bytes where the first call
// returns 4 leaves a 6-byte span for the next call. EINTR retries the same span.
void write_all(int fd, std::span<const std::uint8_t> bytes, const fs::path& file) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw builtin::OSError(fmt::format("Could not write {}: {}.", file.string(), os_reason()));
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
}

void sync_folder(const fs::path& folder) {
  Fd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A folder that cannot be flushed (some file systems refuse) still holds the renamed file.
  if (dir.get() >= 0) ::fsync(dir.get());
}

// The umask can only be read by setting it, so this sets 0 and at once puts the old mask back.
mode_t current_umask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

}  // namespace

Bytes read_file(const fs::path& file, std::uint64_t cap) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) {
    throw builtin::FileNotFoundError(fmt::format("No such file: {}.", file.string()));
  }
  // Opening can still fail after the check, for example when the file is removed in between.
  // ENOENT then gives the same FileNotFoundError as the check.
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) throw builtin::FileNotFoundError(fmt::format("No such file: {}.", file.string()));
    throw builtin::OSError(fmt::format("Cannot read {}: {}.", file.string(), os_reason()));
  }
  Bytes out;
  std::uint8_t chunk[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw builtin::OSError(fmt::format("Cannot read {}: {}.", file.string(), os_reason()));
    }
    if (n == 0) break;
    // Checked before appending, so memory never passes cap. With cap 100000, a first read of 65536
    // and a second of 40000 give 105536 and throw. A file of exactly cap bytes is accepted.
    if (out.size() + static_cast<std::uint64_t>(n) > cap) {
      throw InvalidFileError(
          fmt::format("The file {} exceeds the limit of {} bytes.", file.string(), cap));
    }
    out.insert(out.end(), chunk, chunk + n);
  }
  return out;
}

AtomicFile::AtomicFile(fs::path target, mode_t mode, Umask umask)
    : target_(std::move(target)), mode_(mode), umask_(umask) {
  const fs::path folder = target_.parent_path();
  std::error_code ec;
  if (!folder.empty()) {
    fs::create_directories(folder, ec);
    if (ec) throw builtin::OSError(fmt::format("Could not create {}: {}.", folder.string(), ec.message()));
  }
  // Built with fmt: GCC 12 at -O3 takes "." + std::string&& for an overlapping copy (-Wrestrict).
  std::string name = (folder / fmt::format(".{}.XXXXXX", target_.filename().string())).string();
  // mkostemp fills in the XXXXXX of name in place and creates the file exclusively, so afterwards
  // name holds the real path. The temporary sits in the target's folder so that rename can replace
  // the target in one step.
  fd_ = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd_ < 0) {
    throw builtin::OSError(fmt::format("Could not write {}: {}.", target_.string(), os_reason()));
  }
  temporary_ = name;
}

AtomicFile::~AtomicFile() {
  if (fd_ >= 0) ::close(fd_);
  // committed_ is set only after a successful rename, so a failed commit or any earlier exception
  // still removes the temporary.
  if (!committed_) {
    std::error_code ec;
    fs::remove(temporary_, ec);
  }
}

void AtomicFile::write(std::span<const std::uint8_t> bytes) {
  if (fd_ < 0) throw builtin::OSError(fmt::format("{} is closed.", temporary_.string()));
  write_all(fd_, bytes, temporary_);
}

void AtomicFile::commit() {
  if (fd_ < 0) throw builtin::OSError(fmt::format("{} is closed.", temporary_.string()));
  // With the umask applied, mode 0666 under umask 027 becomes 0640.
  const mode_t mode = umask_ == Umask::applied ? mode_ & ~current_umask() : mode_;
  const bool ok = ::fchmod(fd_, mode) == 0 && ::fsync(fd_) == 0;
  // The reason is taken before close, which may change errno.
  const std::string reason = ok ? std::string() : os_reason();
  const int closed = ::close(fd_);
  // Cleared before any throw, so a second commit reports the file as closed and the destructor
  // does not close it again.
  fd_ = -1;
  if (!ok || closed != 0) {
    throw builtin::OSError(fmt::format("Could not write {}: {}.", temporary_.string(),
                                       ok ? os_reason() : reason));
  }
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
    throw builtin::OSError(fmt::format("Could not replace {}: {}.", target_.string(), os_reason()));
  }
  committed_ = true;
  // Runs after committed_ is set: the replacement has taken effect even when the folder cannot be
  // flushed.
  sync_folder(target_.parent_path());
}

bool replace_file(const fs::path& file, std::span<const std::uint8_t> bytes,
                  const std::function<bool(const fs::path&)>& accept, mode_t mode) {
  AtomicFile out(file, mode);
  out.write(bytes);
  // Returning false lets out leave scope uncommitted, which deletes the temporary and keeps file
  // as it was.
  if (accept && !accept(out.temporary())) return false;
  out.commit();
  return true;
}

FileLock::FileLock(const fs::path& lock_file) {
  std::error_code ec;
  if (!lock_file.parent_path().empty()) fs::create_directories(lock_file.parent_path(), ec);
  // O_NOFOLLOW makes the open fail when the lock path is a symbolic link.
  fd_ = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) {
    throw builtin::OSError(fmt::format("Could not open the lock {}: {}.", lock_file.string(), os_reason()));
  }
  // The wait is retried when a signal interrupts it. On other errors the reason is saved before
  // close can change errno.
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    const std::string reason = os_reason();
    ::close(fd_);
    throw builtin::OSError(fmt::format("Could not lock {}: {}.", lock_file.string(), reason));
  }
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

}  // namespace revoziz::util
