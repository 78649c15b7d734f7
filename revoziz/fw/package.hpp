// The maker's ZIP archives: finding, opening and reading members (one nested ZIP level
// unwrapped in memory), and reading a single device file whether it is zipped or not.
//
// Archives are untrusted: a member read whole may not exceed the configured size cap, checked
// against the central directory and again while its bytes arrive, so a ZIP bomb is an error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "revoziz/util/bytes.hpp"
#include "revoziz/util/doc/value.hpp"
#include "revoziz/util/process_setting.hpp"

struct zip;
struct zip_file;

namespace revoziz::fw {

// Deployment setting: the largest member (or plain device file) read whole, in bytes.
struct ArchiveLimits {
  std::uint64_t max_member_size = std::uint64_t{1} << 30;
};

// Installs the limits for the whole process (thread-safe).
void configure_archive_limits(const ArchiveLimits& limits);
ArchiveLimits configured_archive_limits();

// Installs limits for one scope and restores the previous ones (tests).
class ScopedArchiveLimits {
 public:
  explicit ScopedArchiveLimits(const ArchiveLimits& limits);

 private:
  util::ScopedSetting<ArchiveLimits> scope_;
};

// An archive on disk or held in memory (the bytes must outlive the call).
using ArchiveRef = std::variant<std::filesystem::path, ByteView>;

// True when the path is an existing regular file holding a ZIP archive; otherwise false with a
// debug line naming the first test that failed.
bool is_zipped(const std::filesystem::path& path);

// Entry names in central-directory order, folder entries included, that contain a match of the
// regular expression (every name for an empty pattern).
std::vector<std::string> get_member_names(const ArchiveRef& archive, std::string_view pattern = {});

// The one name that get_member_names yields. Empty messages stand for "No files in {path}."
// and "Multiple files in {path}."; given messages are used as they are. InvalidFileError.
std::string get_one_member_name(const ArchiveRef& archive, std::string_view pattern,
                                std::string message_zero = {},
                                std::string message_multiple = {});

// The one member whose name get_member_names yields with the pattern, read whole from a single
// opening of the archive; the messages and errors are those of get_one_member_name and of
// open_member(...).read_all().
struct NamedMember {
  std::string name;
  Bytes bytes;
};
NamedMember read_one_member(const std::filesystem::path& archive, std::string_view pattern,
                            std::string message_zero = {}, std::string message_multiple = {});

// One member open for binary reading; member and archive close when it goes.
class MemberReader {
 public:
  ~MemberReader();
  MemberReader(MemberReader&&) noexcept;
  MemberReader& operator=(MemberReader&&) = delete;
  MemberReader(const MemberReader&) = delete;
  MemberReader& operator=(const MemberReader&) = delete;

  // The size that the central directory gives.
  std::uint64_t size() const noexcept { return size_; }
  // Up to out.size() bytes; 0 at the end. InvalidFileError for damaged data: once the
  // directory's size has been read, its CRC-32 must match what was read.
  std::size_t read(std::span<std::uint8_t> out);
  // The rest of the member, within the size cap; memory follows the bytes that arrive, not the
  // size the directory claims.
  Bytes read_all();

 private:
  friend MemberReader open_member(const std::filesystem::path&, std::string_view);
  MemberReader(zip* archive, zip_file* file, std::uint64_t size, std::optional<std::uint32_t> crc,
               std::string name);
  // Checks the CRC once the directory's size has been read.
  void check_crc_at_size();
  zip* archive_;
  zip_file* file_;
  std::uint64_t size_;
  std::uint64_t read_ = 0;
  std::optional<std::uint32_t> crc_claim_;
  std::uint32_t crc_register_ = 0xFFFFFFFF;
  bool crc_checked_ = false;
  std::string name_;
};

// Opens the member (a whole name); builtin::FileNotFoundError when it is missing,
// InvalidFileError when it is a folder.
MemberReader open_member(const std::filesystem::path& archive, std::string_view member);

// The bytes of a member, its path components joined with "/". A member that is itself a ZIP
// archive must hold exactly one entry, a file, whose bytes are returned instead (with a
// warning); deeper nesting is not unwrapped. A member that is a folder is an InvalidFileError. Results are remembered per archive path, member
// path, file size and modification time (128 pairs, least recently used dropped), so a
// replaced package is read again.
std::shared_ptr<const Bytes> get_bytestream(const std::filesystem::path& archive,
                                            std::string_view member_path);
std::shared_ptr<const Bytes> get_bytestream(const std::filesystem::path& archive,
                                            const std::vector<std::string>& member_path);
// Forgets every remembered read (tests).
void clear_bytestream_memo();

// The whole of a plain (not unzipped) file within the size cap, read as its bytes arrive.
// builtin::FileNotFoundError, InvalidFileError over the cap, builtin::OSError when a read fails.
Bytes read_plain_file(const std::filesystem::path& path);

// The bytes of a device file: the first entry of a ZIP archive (and of a ZIP archive found
// there, one level), else the whole file. An archive whose first entry is a folder, or that
// holds none, is an InvalidFileError.
Bytes read_korvant_file(const std::filesystem::path& path);
// read_korvant_file decoded by the settings-file reader's first step.
util::doc::Value interpret_korvant_file(const std::filesystem::path& path);

// Writes a new archive at the path (replacing any file there) with one stored member that holds
// the MessagePack of the map.
void dict_to_msgpack_file(const std::filesystem::path& archive, std::string_view member,
                          const util::doc::Value& contents);

}  // namespace revoziz::fw
