/*
 * Opens ZIP archives with libzip, from a path or from memory, and reads members under a
 * configurable size cap with CRC-32 and length checks. open_path and try_open_buffer give owned
 * handles; entry_names and matching_entries pick members; read_index or MemberReader then stream
 * the bytes, checking them against the central directory. get_bytestream adds a function-static
 * least-recently-used memo keyed by archive path, member, file size and modification time, and
 * unwraps a member that is itself a one-file ZIP. The size cap lives in a process setting that is
 * read at each directory check, so a change applies to entries checked afterwards.
 */
#include "revoziz/fw/package.hpp"

#include <sys/stat.h>

#include <zip.h>

#include <algorithm>
#include <list>
#include <mutex>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "revoziz/devset/container.hpp"
#include "revoziz/exceptions.hpp"
#include "revoziz/util/crc.hpp"
#include "revoziz/util/doc/read.hpp"
#include "revoziz/util/file_io.hpp"
#include "revoziz/util/logging/logger.hpp"
#include "revoziz/util/logging/module_loggers.hpp"
#include "revoziz/util/process_setting.hpp"
#include "revoziz/util/regex.hpp"

namespace revoziz::fw {

namespace {

auto& logger() { return util::logging::module_logger("revoziz.fw.package"); }

// The smallest ZIP archive is its 22-byte end-of-central-directory record. libzip takes an
// empty file for an empty archive; the maker's readers do not.
constexpr std::uint64_t MIN_ZIP_SIZE = 22;
// At most this many byte buffers stay in the memo; a put beyond it drops the least recently used
// one.
constexpr std::size_t MEMO_CAPACITY = 128;
// 1 MiB: the largest single read request read_up_to makes, which bounds each step of buffer
// growth.
constexpr std::size_t READ_CHUNK = std::size_t{1} << 20;

// Function-local static, so the setting is created on first use.
util::ProcessSetting<ArchiveLimits>& limits_setting() {
  static util::ProcessSetting<ArchiveLimits> setting;
  return setting;
}

struct ZipCloser {
  // zip_discard closes the archive without writing anything back; every handle in this file except
  // the one created for writing is opened read-only.
  void operator()(zip_t* z) const noexcept { zip_discard(z); }
};
using ZipHandle = std::unique_ptr<zip_t, ZipCloser>;

std::string label_of(const ArchiveRef& archive) {
  if (const auto* p = std::get_if<std::filesystem::path>(&archive)) return p->string();
  return "<archive in memory>";
}

// Builds a temporary zip_error_t from the code to get libzip's message, and frees it before
// returning.
std::string zip_error_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

// The archive in memory, or none when the bytes are no ZIP archive.
ZipHandle try_open_buffer(ByteView data) {
  // A buffer under 22 bytes counts as no archive without asking libzip. A short member is
  // therefore returned as plain bytes by unwrap_nested.
  if (data.size() < MIN_ZIP_SIZE) return nullptr;
  zip_error_t error;
  zip_error_init(&error);
  // A freep of 0 means libzip does not own the data. The returned handle reads from data, so the
  // bytes must outlive it; each caller here keeps them alive until it has finished reading.
  zip_source_t* source = zip_source_buffer_create(data.data(), data.size(), 0, &error);
  if (source == nullptr) {
    zip_error_fini(&error);
    throw std::bad_alloc();
  }
  // On failure libzip leaves the source with the caller, so it is freed here; on success the
  // archive owns it and frees it with the handle.
  zip_t* z = zip_open_from_source(source, ZIP_RDONLY, &error);
  zip_error_fini(&error);
  if (z == nullptr) {
    zip_source_free(source);
    return nullptr;
  }
  return ZipHandle(z);
}

ZipHandle open_path(const std::filesystem::path& path) {
  // One stat for existence, kind and size: a cache of packages pays for every call.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    throw builtin::FileNotFoundError(fmt::format("No such file: {}.", path.string()));
  }
  // A directory, a device or a file under 22 bytes is rejected before libzip sees it.
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) < MIN_ZIP_SIZE) {
    throw InvalidFileError(fmt::format("Not a ZIP file: {}.", path.string()));
  }
  int code = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (z == nullptr) {
    // A file removed between the stat and the open is still reported as missing, not as a bad
    // archive.
    if (code == ZIP_ER_NOENT) {
      throw builtin::FileNotFoundError(fmt::format("No such file: {}.", path.string()));
    }
    throw InvalidFileError(
        fmt::format("Not a ZIP file: {} ({}).", path.string(), zip_error_text(code)));
  }
  return ZipHandle(z);
}

ZipHandle open_archive(const ArchiveRef& archive) {
  // Bytes in memory that are no archive give InvalidFileError with a fixed label, since there is
  // no path to name.
  if (const auto* p = std::get_if<std::filesystem::path>(&archive)) return open_path(*p);
  ZipHandle z = try_open_buffer(std::get<ByteView>(archive));
  if (!z) throw InvalidFileError("Not a ZIP file: <archive in memory>.");
  return z;
}

std::vector<std::string> entry_names(zip_t* z) {
  // A negative count gives an empty list. A null name is stored as an empty string, so vector
  // positions keep matching central-directory indexes.
  const zip_int64_t n = zip_get_num_entries(z, 0);
  std::vector<std::string> names;
  names.reserve(static_cast<std::size_t>(std::max<zip_int64_t>(n, 0)));
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* name = zip_get_name(z, static_cast<zip_uint64_t>(i), 0);
    names.emplace_back(name == nullptr ? "" : name);
  }
  return names;
}

// Folder entries are the names ending in '/'.
bool is_folder(std::string_view name) { return name.ends_with('/'); }

struct FileCloser {
  void operator()(zip_file_t* f) const noexcept { zip_fclose(f); }
};

// What the central directory says of an entry: its size (checked against the cap) and its
// CRC-32 when it gives one.
struct Claim {
  std::uint64_t size = 0;
  std::optional<std::uint32_t> crc;
};

Claim directory_claim(zip_t* z, zip_uint64_t index, std::string_view name) {
  zip_stat_t st;
  zip_stat_init(&st);
  // The cap is read from the current limits at each call. With a cap of 1000, an entry claiming
  // 1001 bytes is refused before any byte is inflated.
  if (zip_stat_index(z, index, 0, &st) != 0 || (st.valid & ZIP_STAT_SIZE) == 0) {
    throw InvalidFileError(fmt::format("Cannot read the entry {} of the ZIP file.", name));
  }
  const std::uint64_t cap = configured_archive_limits().max_member_size;
  if (st.size > cap) {
    throw InvalidFileError(fmt::format("The ZIP entry {} of {} bytes exceeds the limit of {}.",
                                       name, st.size, cap));
  }
  Claim claim{st.size, std::nullopt};
  if ((st.valid & ZIP_STAT_CRC) != 0) claim.crc = st.crc;
  return claim;
}

// The CRC-32 of an entry's bytes against the directory's. Damaged compressed data may inflate
// to more or fewer bytes than the directory says; the CRC is what tells the damage, so it is
// checked before the length is judged.
void check_crc(std::uint32_t crc, std::optional<std::uint32_t> claimed, std::string_view name) {
  if (claimed && crc != *claimed) {
    throw InvalidFileError(fmt::format(
        "The ZIP entry {} is damaged: its CRC-32 is {:08X}, its directory says {:08X}.", name, crc, *claimed));
  }
}

zip_file_t* open_index(zip_t* z, zip_uint64_t index, std::string_view name) {
  // The caller owns the returned file handle and must close it before the archive.
  zip_file_t* f = zip_fopen_index(z, index, 0);
  if (f == nullptr) {
    throw InvalidFileError(
        fmt::format("Cannot open the ZIP entry {}: {}.", name, zip_strerror(z)));
  }
  return f;
}

// Reads into out until it is full or the entry ends; a read past the size the directory gave
// means the entry lies about its size.
std::size_t read_some(zip_file_t* f, std::span<std::uint8_t> out, std::string_view name) {
  std::size_t got = 0;
  // Loops because zip_fread may return fewer bytes than asked. A return of 0 ends the entry; a
  // negative one is damage.
  while (got < out.size()) {
    const zip_int64_t n = zip_fread(f, out.data() + got, out.size() - got);
    if (n < 0) {
      throw InvalidFileError(
          fmt::format("Damaged ZIP entry {}: {}.", name, zip_file_strerror(f)));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

void check_at_end(zip_file_t* f, std::string_view name) {
  // After the claimed size has been read, one more byte arriving proves the entry is longer than
  // its directory says.
  std::uint8_t probe[1];
  if (read_some(f, probe, name) != 0) {
    throw InvalidFileError(fmt::format("The ZIP entry {} is longer than its directory says.", name));
  }
}

// Up to `size` bytes from `read_into` (which fills a span and returns the count, less only at
// the end). The buffer grows with the bytes that arrive and never past the claim, so a
// directory that claims a huge size costs memory only for the bytes that are really there.
template <class Read>
Bytes read_up_to(std::uint64_t size, Read&& read_into) {
  // For a 3 MiB claim, capacity goes from 0 to 1 MiB, then 2 MiB, then min(3 MiB, 4 MiB) = 3 MiB,
  // while the size grows one chunk per step.
  Bytes out;
  while (out.size() < size) {
    const std::size_t have = out.size();
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(READ_CHUNK, size - have));
    if (out.capacity() < have + want) {
      // Doubling keeps growth amortised, and capping at size means the buffer never grows past the
      // claim.
      const std::uint64_t doubled = std::max<std::uint64_t>(2 * std::uint64_t{out.capacity()}, have + want);
      out.reserve(static_cast<std::size_t>(std::min(size, doubled)));
    }
    out.resize(have + want);
    const std::size_t got = read_into(std::span<std::uint8_t>(out).subspan(have));
    out.resize(have + got);
    // A short read means the source has ended, so the loop stops with what arrived.
    if (got < want) break;
  }
  return out;
}

[[noreturn]] void shorter_than_claimed(std::string_view name) {
  throw InvalidFileError(fmt::format("The ZIP entry {} is shorter than its directory says.", name));
}

Bytes read_index(zip_t* z, zip_uint64_t index, std::string_view name) {
  // Order: size cap, read up to the claim, CRC of what arrived, then length, then the check for
  // trailing bytes. A claim of 100 with 80 good bytes passes the CRC only if the directory's CRC
  // matches those 80, and then fails as shorter.
  const Claim claim = directory_claim(z, index, name);
  std::unique_ptr<zip_file_t, FileCloser> f(open_index(z, index, name));
  Bytes out = read_up_to(claim.size, [&](std::span<std::uint8_t> into) { return read_some(f.get(), into, name); });
  check_crc(util::calc_ti_crc32(out), claim.crc, name);
  if (out.size() != claim.size) shorter_than_claimed(name);
  check_at_end(f.get(), name);
  return out;
}

std::string join_member_path(const std::vector<std::string>& parts) {
  // Parts are joined with '/', but an empty leading part adds no separator: {"", "a"} gives "a"
  // and {"a", "b"} gives "a/b".
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += '/';
    out += p;
  }
  return out;
}

std::string last_component(std::string_view path) {
  // The text after the last '/', or the whole path when there is none.
  const auto slash = path.find_last_of('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The size and modification time make a rewritten archive at the same path miss the memo. The path
// is compared as text, so two spellings of one file are separate entries.
struct MemoKey {
  std::string archive;
  std::string member;
  std::uintmax_t size;
  std::filesystem::file_time_type mtime;
  friend bool operator==(const MemoKey&, const MemoKey&) = default;
};

class Memo {
 public:
  // The search is linear over at most 128 items. A hit is moved to the front by splice without
  // copying, so the back is always the least recently used entry.
  std::shared_ptr<const Bytes> find(const MemoKey& key) {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(items_.begin(), items_.end(),
                           [&](const auto& item) { return item.first == key; });
    if (it == items_.end()) return nullptr;
    items_.splice(items_.begin(), items_, it);
    return items_.front().second;
  }
  // Any equal key is removed first, so each key appears at most once. Callers still holding a
  // shared_ptr keep their bytes after eviction.
  void put(MemoKey key, std::shared_ptr<const Bytes> bytes) {
    std::lock_guard lock(mutex_);
    std::erase_if(items_, [&](const auto& item) { return item.first == key; });
    items_.emplace_front(std::move(key), std::move(bytes));
    if (items_.size() > MEMO_CAPACITY) items_.pop_back();
  }
  void clear() {
    std::lock_guard lock(mutex_);
    items_.clear();
  }

 private:
  std::mutex mutex_;
  std::list<std::pair<MemoKey, std::shared_ptr<const Bytes>>> items_;
};

Memo& memo() {
  static Memo m;
  return m;
}

// The bytes of the one file of a nested archive, or none when the bytes are no archive.
std::optional<Bytes> unwrap_nested(ByteView bytes, const std::string& name,
                                   const std::string& archive_name) {
  // Only a buffer that opens as a ZIP is unwrapped; other bytes come back as none and are used as
  // they are.
  ZipHandle inner = try_open_buffer(bytes);
  if (!inner) return std::nullopt;
  const auto names = entry_names(inner.get());
  // A lone folder entry has no bytes: returning an empty payload would pass for success.
  if (names.size() != 1 || is_folder(names.front())) {
    // Exactly one entry that is not a folder is accepted; otherwise the error says "No" or
    // "Multiple" files.
    const bool none = names.empty() || is_folder(names.front());
    throw InvalidFileError(
        fmt::format("{}files in nested ZIP file {}.", none ? "No " : "Multiple ", name));
  }
  logger().warning(
      "{} is a ZIP file nested within the ZIP file {}. Support for nested ZIP files may be "
      "removed in future.",
      name, archive_name);
  // The inner entry gets the same size cap, CRC and length checks as an outer one.
  return read_index(inner.get(), 0, names.front());
}

// The first entry's bytes; InvalidFileError when there is none or it is a folder.
Bytes read_first_entry(zip_t* z, const std::string& label) {
  // Only the first entry is read; any later entries are ignored.
  const auto names = entry_names(z);
  if (names.empty()) throw InvalidFileError(fmt::format("No files in {}.", label));
  if (is_folder(names.front())) {
    throw InvalidFileError(fmt::format("The first entry of {} is a folder.", label));
  }
  return read_index(z, 0, names.front());
}

}  // namespace

// Readers started after this call see the new cap, because directory_claim reads the setting each
// time.
void configure_archive_limits(const ArchiveLimits& limits) { limits_setting().set(limits); }

ArchiveLimits configured_archive_limits() { return limits_setting().get(); }

ScopedArchiveLimits::ScopedArchiveLimits(const ArchiveLimits& limits)
    : scope_(limits_setting(), limits) {}

bool is_zipped(const std::filesystem::path& path) {
  // status is called with an error code, so a missing or unreadable path gives false through
  // exists instead of throwing.
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (!std::filesystem::exists(status)) {
    logger().debug("No such file: {}.", path.string());
    return false;
  }
  if (!std::filesystem::is_regular_file(status)) {
    logger().debug("Not a regular file: {}.", path.string());
    return false;
  }
  // Opens the whole archive and drops the handle. Any std::exception from open_path means the path
  // is not treated as zipped.
  try {
    (void)open_path(path);
  } catch (const std::exception&) {
    logger().debug("Not a ZIP file: {}.", path.string());
    return false;
  }
  return true;
}

namespace {

// The central-directory indexes of the entries whose names contain a match (all for an empty
// pattern), in order.
std::vector<zip_uint64_t> matching_entries(const std::vector<std::string>& names,
                                           std::string_view pattern) {
  std::vector<zip_uint64_t> out;
  out.reserve(names.size());
  // An empty pattern matches every entry; otherwise the regex is compiled once and tried on each
  // name.
  if (pattern.empty()) {
    for (std::size_t i = 0; i < names.size(); ++i) out.push_back(i);
    return out;
  }
  const util::Regex regex(pattern);
  for (std::size_t i = 0; i < names.size(); ++i) {
    try {
      if (regex.found_in(names[i])) out.push_back(i);
    } catch (const builtin::ValueError&) {
      // a name that is no valid UTF-8 matches nothing
    }
  }
  return out;
}

// Passes when exactly one entry matched, else InvalidFileError with the given or default message.
void require_one(std::size_t matched, const std::string& label, std::string message_zero,
                 std::string message_multiple) {
  // An empty message selects the default text built from the label.
  if (matched == 1) return;
  if (matched == 0) {
    throw InvalidFileError(message_zero.empty() ? fmt::format("No files in {}.", label)
                                                : std::move(message_zero));
  }
  throw InvalidFileError(message_multiple.empty() ? fmt::format("Multiple files in {}.", label)
                                                  : std::move(message_multiple));
}

}  // namespace

std::vector<std::string> get_member_names(const ArchiveRef& archive, std::string_view pattern) {
  ZipHandle z = open_archive(archive);
  auto names = entry_names(z.get());
  // With an empty pattern, every name is returned, folder entries included.
  if (pattern.empty()) return names;
  std::vector<std::string> out;
  // Matches keep central-directory order, and their names are moved out of the full list by index.
  for (const zip_uint64_t i : matching_entries(names, pattern)) out.push_back(std::move(names[i]));
  return out;
}

std::string get_one_member_name(const ArchiveRef& archive, std::string_view pattern,
                                std::string message_zero, std::string message_multiple) {
  auto names = get_member_names(archive, pattern);
  // The label is the path text, or "<archive in memory>" for bytes.
  require_one(names.size(), label_of(archive), std::move(message_zero), std::move(message_multiple));
  return std::move(names.front());
}

NamedMember read_one_member(const std::filesystem::path& archive, std::string_view pattern,
                            std::string message_zero, std::string message_multiple) {
  // One opening serves both the name match and the read, so the archive is not opened twice.
  ZipHandle z = open_path(archive);
  auto names = entry_names(z.get());
  const auto matches = matching_entries(names, pattern);
  require_one(matches.size(), archive.string(), std::move(message_zero), std::move(message_multiple));
  const zip_uint64_t index = matches.front();
  std::string name = std::move(names[index]);
  // A folder has no bytes; read as an empty file it would pass for an empty payload.
  if (is_folder(name)) {
    throw InvalidFileError(fmt::format("The entry {} of {} is a folder.", name, archive.string()));
  }
  Bytes bytes = read_index(z.get(), index, name);
  return {std::move(name), std::move(bytes)};
}

// Takes ownership of both libzip handles; the destructor frees them.
MemberReader::MemberReader(zip* archive, zip_file* file, std::uint64_t size, std::optional<std::uint32_t> crc,
                           std::string name)
    : archive_(archive), file_(file), size_(size), crc_claim_(crc), name_(std::move(name)) {}

// The moved-from reader is left with null handles, so its destructor frees nothing.
MemberReader::MemberReader(MemberReader&& other) noexcept
    : archive_(std::exchange(other.archive_, nullptr)),
      file_(std::exchange(other.file_, nullptr)),
      size_(other.size_),
      read_(other.read_),
      crc_claim_(other.crc_claim_),
      crc_register_(other.crc_register_),
      crc_checked_(other.crc_checked_),
      name_(std::move(other.name_)) {}

MemberReader::~MemberReader() {
  // The file handle reads through the archive, so it is closed before the archive is discarded.
  if (file_ != nullptr) zip_fclose(file_);
  if (archive_ != nullptr) zip_discard(archive_);
}

std::size_t MemberReader::read(std::span<std::uint8_t> out) {
  // One byte more than the directory allows shows a member that lies about its size.
  const std::uint64_t left = size_ - read_;
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), left + 1));
  const std::size_t got = read_some(file_, out.first(want), name_);
  const auto claimed = static_cast<std::size_t>(std::min<std::uint64_t>(got, left));
  // Only bytes within the claim go into the running CRC; the finished value is the register xor
  // 0xFFFFFFFF.
  crc_register_ = util::CRCLegacy::crc32(out.first(claimed), crc_register_);
  read_ += claimed;
  // The CRC is checked before the too-long error, so damaged data is reported as damage first.
  check_crc_at_size();
  if (got > left) {
    throw InvalidFileError(
        fmt::format("The ZIP entry {} is longer than its directory says.", name_));
  }
  return got;
}

void MemberReader::check_crc_at_size() {
  // Checked once, when the bytes read reach exactly the claimed size.
  if (crc_checked_ || read_ != size_) return;
  crc_checked_ = true;
  check_crc(crc_register_ ^ 0xFFFFFFFFu, crc_claim_, name_);
}

Bytes MemberReader::read_all() {
  // Reads only what is left, so part of the member may already have come through read.
  const std::uint64_t rest = size_ - read_;
  Bytes out = read_up_to(rest, [&](std::span<std::uint8_t> into) { return read(into); });
  if (out.size() != rest) {
    // Damaged data that inflate to fewer bytes show in their CRC; a directory that only
    // claims too much does not.
    check_crc(crc_register_ ^ 0xFFFFFFFFu, crc_claim_, name_);
    shorter_than_claimed(name_);
  }
  check_crc_at_size();
  // Both the CRC check at size and the probe for further bytes must pass before the bytes are
  // returned.
  check_at_end(file_, name_);
  return out;
}

MemberReader open_member(const std::filesystem::path& archive, std::string_view member) {
  ZipHandle z = open_path(archive);
  const std::string name(member);
  // Looks up the exact member name; no pattern is used here.
  const zip_int64_t index = zip_name_locate(z.get(), name.c_str(), 0);
  if (index < 0) {
    throw builtin::FileNotFoundError(
        fmt::format("There is no item named '{}' in the archive {}.", name, archive.string()));
  }
  // A folder has no bytes; read as an empty file it would pass for an empty payload.
  if (is_folder(name)) {
    throw InvalidFileError(fmt::format("The entry {} of {} is a folder.", name, archive.string()));
  }
  const auto i = static_cast<zip_uint64_t>(index);
  const Claim claim = directory_claim(z.get(), i, name);
  zip_file_t* f = open_index(z.get(), i, name);
  // Ownership moves to the reader only after the claim and the open have succeeded. Until then z
  // still owns the archive and frees it if either throws.
  return MemberReader(z.release(), f, claim.size, claim.crc, name);
}

std::shared_ptr<const Bytes> get_bytestream(const std::filesystem::path& archive,
                                            const std::vector<std::string>& member_path) {
  // The parts are joined into one member path, so both overloads share one memo.
  return get_bytestream(archive, join_member_path(member_path));
}

std::shared_ptr<const Bytes> get_bytestream(const std::filesystem::path& archive,
                                            std::string_view member_path) {
  // The size and modification time share one error code. If the size cannot be read, the time is
  // not asked for, and nothing is looked up in or stored to the memo.
  std::error_code ec;
  const auto size = std::filesystem::file_size(archive, ec);
  const auto mtime = ec ? std::filesystem::file_time_type{}
                        : std::filesystem::last_write_time(archive, ec);
  MemoKey key{archive.string(), std::string(member_path), ec ? 0 : size, mtime};
  if (!ec) {
    if (auto hit = memo().find(key)) return hit;
  }
  // On a memo miss, open_member reports a missing archive or member itself.
  Bytes bytes = open_member(archive, member_path).read_all();
  const std::string name = last_component(member_path);
  // The memo stores the unwrapped bytes, so a hit returns them without opening the nested archive
  // again.
  if (auto inner = unwrap_nested(bytes, name, archive.filename().string())) {
    bytes = std::move(*inner);
  }
  auto shared = std::make_shared<const Bytes>(std::move(bytes));
  if (!ec) memo().put(std::move(key), shared);
  return shared;
}

// Drops the memo's references only; buffers that callers still hold stay valid.
void clear_bytestream_memo() { memo().clear(); }

Bytes read_plain_file(const std::filesystem::path& path) {
  const std::uint64_t cap = configured_archive_limits().max_member_size;
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  // A file whose size cannot be read is not refused here; the capped read below still bounds it.
  if (!ec && size > cap) {
    throw InvalidFileError(
        fmt::format("The file {} of {} bytes exceeds the limit of {}.", path.string(), size, cap));
  }
  // The size is only a first test: what arrives is counted again against the cap.
  return util::read_file(path, cap);
}

Bytes read_korvant_file(const std::filesystem::path& path) {
  // A path that is not a readable ZIP is read as a plain file under the same cap.
  if (!is_zipped(path)) return read_plain_file(path);
  ZipHandle z = open_path(path);
  Bytes bytes = read_first_entry(z.get(), path.string());
  // Only one level is unwrapped: the first entry of a nested archive is returned even if it is a
  // ZIP too. bytes stays alive while inner reads from it.
  if (ZipHandle inner = try_open_buffer(bytes)) {
    return read_first_entry(inner.get(), path.filename().string() + " (nested)");
  }
  return bytes;
}

util::doc::Value interpret_korvant_file(const std::filesystem::path& path) {
  return devset::interpret_raw_data(read_korvant_file(path));
}

void dict_to_msgpack_file(const std::filesystem::path& archive, std::string_view member,
                          const util::doc::Value& contents) {
  if (!contents.is_map()) throw builtin::TypeError("The contents must be a map.");
  // packed is referenced by the source without a copy and must live until zip_close, which runs
  // before this function returns.
  const Bytes packed = util::doc::to_msgpack(contents);
  int code = 0;
  // Creates the file or empties an existing one, so the result holds only the member written here.
  ZipHandle z(zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code));
  if (!z) {
    throw builtin::OSError(
        fmt::format("Cannot create {}: {}.", archive.string(), zip_error_text(code)));
  }
  zip_source_t* source = zip_source_buffer(z.get(), packed.data(), packed.size(), 0);
  if (source == nullptr) throw std::bad_alloc();
  const std::string name(member);
  const zip_int64_t index =
      zip_file_add(z.get(), name.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    // When zip_file_add fails, libzip leaves the source with the caller, so it is freed here.
    zip_source_free(source);
    throw builtin::OSError(fmt::format("Cannot add {}: {}.", name, zip_strerror(z.get())));
  }
  // The member is stored uncompressed. If zip_close fails, the handle is still valid, so
  // zip_strerror can read it and ZipHandle discards it.
  if (zip_set_file_compression(z.get(), static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0) != 0 ||
      zip_close(z.get()) != 0) {
    throw builtin::OSError(
        fmt::format("Cannot write {}: {}.", archive.string(), zip_strerror(z.get())));
  }
  (void)z.release();  // zip_close freed it
}

}  // namespace revoziz::fw
