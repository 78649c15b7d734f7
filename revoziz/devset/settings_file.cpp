/*
 * Reads and writes version-3 settings files. load reads the bytes, decrypts them when they start
 * with the magic, and decodes the MessagePack. It then hands the document to parse, which checks
 * the format version and fills SettingsFileContent through the record schemas and the *_from_doc
 * readers. save runs the reverse way: simplify turns the content into plain data, serialize
 * encodes it, and the encrypted bytes go to a temporary file that is renamed over the target.
 * Paths have two written forms that must stay in step: the text "('uuid', 2)" keys the values and
 * notes, while masked paths are written as arrays of steps.
 */
#include "revoziz/devset/settings_file.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

#include "revoziz/devset/container.hpp"
#include "revoziz/exceptions.hpp"
#include "revoziz/util/doc/read.hpp"

namespace revoziz::devset {

namespace {

namespace doc = util::doc;
namespace rec = util::record;
using pd::device::v3::Key;
using pd::device::v3::UnfoldedStep;

// The blanks that trim removes are space, tab, newline and carriage return only; any other
// character stays part of a step.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Narrows the view from both ends without copying; an all-blank view becomes empty.
std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// Reads one step of an array-form path. Text must parse as a version-4 UUID and becomes a Key, an
// integer becomes an array index, and anything else, such as a float or a map, is a TypeError.
UnfoldedStep step_from_doc(const doc::Value& v) {
  if (v.is_text()) return Key(pd::device::v3::uuid4_from_doc(v));
  if (v.is_integer()) {
    // A large unsigned value is taken as it is, because reading it as int64 could make it look
    // negative; only a true negative integer is refused.
    if (!v.is_large_unsigned() && v.as_int64() < 0) {
      throw builtin::ValueError("Path cannot contain negative array indices.");
    }
    return v.as_uint64();
  }
  throw builtin::TypeError("A path step must be a UUID or an array index.");
}

UnfoldedStep step_from_text(std::string_view token) {
  // A quoted token, with either quote kind, loses its quotes and goes through step_from_doc as
  // text, so it must be a UUID. A lone quote character is too short and falls through to the digit
  // check below.
  if (token.size() >= 2 && (token.front() == '\'' || token.front() == '"')) {
    if (token.back() != token.front()) throw builtin::ValueError("Unbalanced quotes in path.");
    return step_from_doc(doc::Value(token.substr(1, token.size() - 2)));
  }
  // An unquoted token is a decimal index of at most 20 digits, the length of UINT64_MAX; signs,
  // inner blanks and empty steps are malformed.
  if (token.empty() || token.size() > 20) throw builtin::ValueError("Malformed path step.");
  std::uint64_t n = 0;
  for (char c : token) {
    if (c < '0' || c > '9') throw builtin::ValueError("Malformed path step.");
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // The overflow test runs before the multiply. With n = 1844674407370955161, digit 5 passes and
    // gives UINT64_MAX, while digit 6 exceeds (UINT64_MAX - 6) / 10 and throws.
    if (n > (UINT64_MAX - digit) / 10) throw builtin::ValueError("Array index out of range.");
    n = n * 10 + digit;
  }
  return n;
}

// Blanks around the parentheses and around each step are ignored. A trailing comma leaves empty
// text that ends the loop, so "(2,)" and "( 2 )" both give [2], and "()" gives an empty path. Two
// commas in a row give an empty step, which step_from_text rejects.
EmbeddedPath path_from_text(std::string_view text) {
  text = trim(text);
  if (text.size() < 2 || text.front() != '(' || text.back() != ')') {
    throw builtin::ValueError("A path must be a parenthesised list of steps.");
  }
  text = trim(text.substr(1, text.size() - 2));
  EmbeddedPath out;
  while (!text.empty()) {
    // A quoted UUID never holds a comma, so the next comma ends the step.
    const auto comma = text.find(',');
    out.push_back(step_from_text(trim(text.substr(0, comma))));
    if (comma == std::string_view::npos) break;
    text = trim(text.substr(comma + 1));
  }
  return out;
}

// Accepts exactly 40 hex digits in either case and returns them unchanged, so the letter case is
// kept as written.
std::string hex_digest_from_doc(const doc::Value& v) {
  const std::string& s = rec::detail::to_text(v);
  if (s.size() != 40 || s.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
    throw builtin::ValueError("A compatibility digest must be 40 hexadecimal digits.");
  }
  return s;
}

// Reads domain names mapped to digests. Because insert reports false for an existing key, a domain
// met twice is a ValueError rather than an overwrite.
util::OrderedMap<pd::meta::DomainID, std::string> compat_from_doc(const doc::Value& v) {
  if (!v.is_map()) throw builtin::TypeError("Not a map.");
  util::OrderedMap<pd::meta::DomainID, std::string> out;
  for (const auto& e : v.as_map()) {
    const auto domain = pd::meta::DomainID::from_str(rec::detail::to_text(e.key));
    if (!out.insert(domain, hex_digest_from_doc(e.value))) {
      throw builtin::ValueError(fmt::format("Domain {} given twice.", domain.name()));
    }
  }
  return out;
}

util::DateTime datetime_from_doc(const doc::Value& v) {
  return util::parse_iso_datetime(rec::detail::to_text(v));
}

// Each key is a path in either form and each value a list of numbers. Two keys written differently
// can name one path, e.g. "(1,)" and "( 1 )", and that is refused as a duplicate.
ExternalPool values_from_doc(const doc::Value& v) {
  if (!v.is_map()) throw builtin::TypeError("Not a map.");
  ExternalPool out;
  for (const auto& e : v.as_map()) {
    EmbeddedPath path = path_from_key(e.key);
    auto numbers = rec::read<std::vector<util::Number>>(e.value);
    if (!out.emplace(path, std::move(numbers)).second) {
      throw builtin::ValueError(fmt::format("Path {} given twice.", path_to_text(path)));
    }
  }
  return out;
}

// Masked paths are accepted only in array form here, even though path_from_key would also take
// text; simplify_path writes them that way.
std::vector<EmbeddedPath> masked_from_doc(const doc::Value& v) {
  if (!v.is_array()) throw builtin::TypeError("Not a list.");
  std::vector<EmbeddedPath> out;
  for (const auto& item : v.as_array()) {
    if (!item.is_array()) throw builtin::TypeError("A masked path must be a list of steps.");
    out.push_back(path_from_key(item));
  }
  return out;
}

// Notes follow the same key rules as the value pool, and the note text is kept as it is.
util::OrderedMap<EmbeddedPath, std::string> notes_from_doc(const doc::Value& v) {
  if (!v.is_map()) throw builtin::TypeError("Not a map.");
  util::OrderedMap<EmbeddedPath, std::string> out;
  for (const auto& e : v.as_map()) {
    EmbeddedPath path = path_from_key(e.key);
    if (!out.insert(path, rec::detail::to_text(e.value))) {
      throw builtin::ValueError(fmt::format("Path {} given twice.", path_to_text(path)));
    }
  }
  return out;
}

// A key as a file writes it: a UUID, or UUID_CRC_SAFE for the safe checksum's internal key, the
// one internal key that a file names. Any other would read back as that checksum.
std::string key_text(const Key& k) {
  if (k.uuid() != nullptr) return k.uuid()->str();
  if (k.is<pd::device::v3::SafeChecksumKey>()) return pd::device::v3::UUID_CRC_SAFE.str();
  throw builtin::ValueError("Only the safe checksum's internal key can be written to a file.");
}

// Writes indices in decimal and keys in single quotes, the forms that step_from_text reads back.
std::string step_text(const UnfoldedStep& step) {
  if (const auto* n = std::get_if<std::uint64_t>(&step)) return std::to_string(*n);
  return "'" + key_text(std::get<Key>(step)) + "'";
}

// Builds the array form of a path, used only for masked entries. A key that key_text refuses makes
// the whole write fail.
doc::Value simplify_path(const EmbeddedPath& path) {
  doc::Array out;
  for (const auto& step : path) {
    if (const auto* n = std::get_if<std::uint64_t>(&step)) {
      out.push_back(doc::Value(*n));
    } else {
      out.push_back(doc::Value(key_text(std::get<Key>(step))));
    }
  }
  return doc::Value(std::move(out));
}

// Writes the ISO local time, plus the offset as ±HH:MM when one is known: -90 minutes appends
// "-01:30" and 330 appends "+05:30". Without an offset no suffix is written.
std::string format_datetime(const util::DateTime& t) {
  std::string out = util::format_iso_datetime(t.local);
  if (t.utc_offset) {
    const auto minutes = t.utc_offset->count();
    const auto a = minutes < 0 ? -minutes : minutes;
    out += fmt::format("{}{:02}:{:02}", minutes < 0 ? '-' : '+', a / 60, a % 60);
  }
  return out;
}

// Writes the semantic version as a map of its five parts by name.
doc::Value simplify_version(const id::SemanticVersion& v) {
  return doc::Map{{"major", v.major()},
                  {"minor", v.minor()},
                  {"patch", v.patch()},
                  {"prerelease", v.prerelease()},
                  {"build", v.build()}};
}

// Any failure to open, not only a missing file, is reported as builtin::FileNotFoundError. The
// whole file is read into memory.
Bytes read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw builtin::FileNotFoundError(fmt::format("No settings file at {}.", path.string()));
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

// The schemas drive rec::read: each entry ties a document key to a member, and parse_with routes a
// key through one of the readers above.
rec::Schema<Project> Project::schema() {
  return rec::Schema<Project>("Project", rec::Lenient{})
      .field("name", &Project::name)
      .field("customer", &Project::customer)
      .field("device", &Project::device)
      .field("version_semantic", &Project::version_semantic)
      .field("description", &Project::description);
}

// schema_version must be positive here; parse checks for exactly 3 before the schema runs.
rec::Schema<Header> Header::schema() {
  return rec::Schema<Header>("Header", rec::Lenient{})
      .field("schema_version", &Header::schema_version, rec::positive)
      .field("compat_id", &Header::compat_id, rec::parse_with(compat_from_doc))
      .required("user_account", &Header::user_account)
      .required("date_saved", &Header::date_saved, rec::parse_with(datetime_from_doc))
      .field("project", &Header::project);
}

// header is declared required, while values, masked and notes are plain fields.
rec::Schema<SettingsFileContent> SettingsFileContent::schema() {
  return rec::Schema<SettingsFileContent>("SettingsFileContent", rec::Lenient{})
      .required("header", &SettingsFileContent::header)
      .field("values", &SettingsFileContent::values, rec::parse_with(values_from_doc))
      .field("masked", &SettingsFileContent::masked, rec::parse_with(masked_from_doc))
      .field("notes", &SettingsFileContent::notes, rec::parse_with(notes_from_doc));
}

// Text keys go to the text parser. Array keys are read step by step, so a UUID step must be text
// and an index must be a non-negative integer.
EmbeddedPath path_from_key(const doc::Value& key) {
  if (key.is_text()) return path_from_text(key.as_text());
  if (!key.is_array()) throw builtin::TypeError("A path must be a list of steps.");
  EmbeddedPath out;
  for (const auto& step : key.as_array()) out.push_back(step_from_doc(step));
  return out;
}

// The inverse of path_from_text: steps are joined by ", ", with a trailing comma after a single
// step. [2] gives "(2,)", ['u', 2] gives "('u', 2)", and an empty path gives "()".
std::string path_to_text(const EmbeddedPath& path) {
  std::string out = "(";
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i > 0) out += ", ";
    out += step_text(path[i]);
  }
  if (path.size() == 1) out += ",";
  return out + ")";
}

// A header that exists but is no map counts as version 2, the same as one without schema_version.
// A negative version is returned as it is, for parse to reject.
std::int64_t identify_version(const doc::Value& document) {
  if (!document.is_map()) return 0;
  const doc::Value* header = document.as_map().find(KEY_SECTION_HEADER);
  if (header == nullptr) return 0;
  const doc::Value* version = header->is_map() ? header->as_map().find(KEY_VERSION_SCHEMA) : nullptr;
  if (version == nullptr) return 2;
  if (!version->is_integer() || version->is_large_unsigned()) {
    throw InvalidFormatError("The settings file format version is not an integer.");
  }
  return version->as_int64();
}

// Version 0 means the document is not a settings document at all. Any other value except 3,
// including 2, raises e.g. "Settings file format (v2) not supported.".
SettingsFileContent parse(const doc::Value& document) {
  const std::int64_t version = identify_version(document);
  if (version == 0) throw InvalidFileError("Not a recognized settings file format.");
  if (version != 3) {
    throw InvalidFormatVersionError(
        fmt::format("Settings file format (v{}) not supported.", version));
  }
  return rec::read<SettingsFileContent>(document);
}

// Builds the four sections in a fixed key order. Value and note keys use path_to_text so that
// load, which allows text keys only, can read them back; masked paths are array values, not keys.
doc::Value simplify(const SettingsFileContent& content) {
  const Header& h = content.header;
  doc::Map compat;
  for (const auto& [domain, digest] : h.compat_id) compat.push_back(domain.name(), digest);
  const Project& p = h.project;
  doc::Map project{{"name", p.name},
                   {"customer", p.customer},
                   {"device", p.device},
                   {"version_semantic", simplify_version(p.version_semantic)},
                   {"description", p.description}};
  doc::Map header{{"schema_version", h.schema_version},
                  {"compat_id", std::move(compat)},
                  {"user_account", h.user_account},
                  {"date_saved", format_datetime(h.date_saved)},
                  {"project", std::move(project)}};
  doc::Map values;
  for (const auto& [path, numbers] : content.values) {
    doc::Array items;
    for (const auto& n : numbers) items.push_back(n.to_doc());
    values.push_back(path_to_text(path), std::move(items));
  }
  doc::Array masked;
  for (const auto& path : content.masked) masked.push_back(simplify_path(path));
  doc::Map notes;
  for (const auto& [path, note] : content.notes) notes.push_back(path_to_text(path), note);
  return doc::Map{{"header", std::move(header)},
                  {"values", std::move(values)},
                  {"masked", std::move(masked)},
                  {"notes", std::move(notes)}};
}

Bytes serialize(const SettingsFileContent& content) { return doc::to_msgpack(simplify(content)); }

// No encryption happens at this level, and the text-key limit that load sets is not applied here.
SettingsFileContent deserialize(ByteView data) { return parse(doc::from_msgpack(data)); }

// The version check comes first, so nothing is written for unsupported content. The bytes go to
// path plus ".tmp" and are renamed over path only after they are written in full, so a failed
// write leaves any existing file untouched.
void save(const std::filesystem::path& path, const SettingsFileContent& content) {
  if (content.header.schema_version != 3) {
    throw InvalidFileError("Settings file format not supported.");
  }
  const Bytes bytes = encrypt(serialize(content));
  std::filesystem::path tmp = path;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing before the check makes a failed final flush count as a failed write. The temporary
    // file is then removed, ignoring errors so that the OSError reports the write itself.
    out.close();
    if (!out) {
      std::error_code ignored;
      std::filesystem::remove(tmp, ignored);
      throw builtin::OSError(fmt::format("Could not write {}.", tmp.string()));
    }
  }
  std::error_code ec;
  // The error_code overload lets a failed rename remove the temporary file before throwing.
  std::filesystem::rename(tmp, path, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(tmp, ignored);
    throw builtin::OSError(fmt::format("Could not replace {}: {}.", path.string(), ec.message()));
  }
}

// Files that start with the magic are decrypted first, and others are read as plain MessagePack.
// Map keys must be text, which the path keys written by simplify satisfy.
SettingsFileContent load(const std::filesystem::path& path) {
  Bytes bytes = read_whole(path);
  if (starts_with_magic(bytes)) bytes = decrypt(bytes);
  doc::Limits limits;
  limits.text_keys_only = true;
  return parse(doc::from_msgpack(bytes, limits));
}

}  // namespace revoziz::devset
