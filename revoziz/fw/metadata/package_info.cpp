/*
 * Turns the YAML text of "package_info.yaml" into SoftwarePackage records and derives
 * compatibility lists from them. parse_package_info loads the YAML keeping plain scalars as
 * written, then record::read checks the result against the two schemas. The schemas route fields
 * through the parse_* helpers here, which report bad input as builtin::ValueError.
 * read_package_info first reads the member out of a hestpack archive; get_hestpack_compatlist
 * works only on records already parsed.
 */
#include "revoziz/fw/metadata/package_info.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "revoziz/exceptions.hpp"
#include "revoziz/fw/package.hpp"
#include "revoziz/util/doc/read.hpp"
#include "revoziz/util/text.hpp"

namespace revoziz::fw::metadata {

namespace {

namespace doc = util::doc;
namespace record = util::record;
using fw::InterpretiveCompatType;

// Delegates to the record layer's text conversion; what a non-text value does there is decided by
// that function.
const std::string& text_of(const doc::Value& v) { return record::detail::to_text(v); }

// Identity-code parsers report InvalidFormatError; the record layer collects value errors.
template <class Fn>
auto as_value_error(Fn&& fn) -> decltype(fn()) {
  // A ValueError is rethrown unchanged before the InvalidFormatError handler is tried. The
  // converted error carries the original as its nested exception.
  try {
    return fn();
  } catch (const builtin::ValueError&) {
    throw;
  } catch (const InvalidFormatError& e) {
    throw builtin::ValueError(e.message(), std::current_exception());
  }
}

id::Project parse_project(const doc::Value& v) {
  return as_value_error([&] { return id::Project::from_str(text_of(v)); });
}

std::optional<id::Project> parse_optional_project(const doc::Value& v) {
  // An empty text means there is no plug-in, not an error.
  const std::string& text = text_of(v);
  if (text.empty()) return std::nullopt;
  return as_value_error([&] { return id::Project::from_str(text); });
}

id::Project parse_build_id(const doc::Value& v) {
  // The emptiness test runs before the project parser so that an empty id gets its own message.
  if (text_of(v).empty()) throw builtin::ValueError("build_id must not be empty.");
  return parse_project(v);
}

id::KVVersion parse_version(const doc::Value& v) {
  return as_value_error([&] { return id::KVVersion::from_str(text_of(v)); });
}

std::string parse_digest(const doc::Value& v) {
  const std::string& text = text_of(v);
  // An empty digest is accepted and kept empty, and get_hestpack_compatlist then skips it. Any
  // other text must pass util::is_sha1_hex and is kept as written, case included.
  if (!text.empty() && !util::is_sha1_hex(text)) {
    throw builtin::ValueError("Not a valid SHA-1");
  }
  return text;
}

std::string parse_ending(const doc::Value& v) {
  const std::string& text = text_of(v);
  if (text != "bin" && text != "hex" && text != "mot") {
    throw builtin::ValueError("Input should be 'bin', 'hex' or 'mot'");
  }
  return text;
}

constexpr std::array<std::pair<std::string_view, ReleaseType>, 5> RELEASE_TYPES{{
    {"master", ReleaseType::MASTER},
    {"slave", ReleaseType::SLAVE},
    {"optional", ReleaseType::OPTIONAL},
    {"single", ReleaseType::SINGLE},
    {"plugin", ReleaseType::PLUGIN},
}};

ReleaseType parse_type(const doc::Value& v) {
  const std::string& text = text_of(v);
  for (const auto& [name, type] : RELEASE_TYPES) {
    if (name == text) return type;
  }
  throw builtin::ValueError("Input should be 'master', 'slave', 'optional', 'single' or 'plugin'");
}

util::OrderedMap<std::string, SlaveCpu> parse_slave_cpus(const doc::Value& v) {
  if (!v.is_map()) throw builtin::ValueError("slave_cpus must be a dictionary.");
  util::OrderedMap<std::string, SlaveCpu> out;
  for (const auto& e : v.as_map()) {
    if (!e.key.is_text()) {
      throw builtin::ValueError(fmt::format("Key {} must be a string.", doc::repr(e.key)));
    }
    const std::string& key = e.key.as_text();
    SlaveCpu value;
    if (e.value.is_array()) {
      std::vector<id::KVID> codes;
      // Empty texts in a list are dropped, so a list of only empty texts gives an empty code list.
      for (const auto& item : e.value.as_array()) {
        const std::string& text = text_of(item);
        if (!text.empty()) codes.push_back(as_value_error([&] { return id::KVID::from_str(text); }));
      }
      value = std::move(codes);
    } else if (e.value.is_text()) {
      const std::string& text = text_of(e.value);
      // A text is tried as a full code first. If that throws InvalidFormatError, it is parsed as a
      // project, and only that second failure reaches the record layer.
      try {
        value = id::KVID::from_str(text);
      } catch (const InvalidFormatError&) {
        value = as_value_error([&] { return id::Project::from_str(text); });
      }
    } else {
      throw builtin::ValueError(
          fmt::format("Value for key {} must be a Combo instance or a string.", key));
    }
    out.insert_or_assign(key, std::move(value));
  }
  return out;
}

id::SemanticVersion parse_semver(const doc::Value& v) {
  // A map is read field by field; any other value goes through normalise_semver as text.
  if (v.is_map()) return id::SemanticVersion::from_doc(v);
  return normalise_semver(text_of(v));
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text. A replacement that itself contains "pre", such as
  // "-pre", is therefore not replaced again.
  for (std::size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) {
    s.replace(pos, from.size(), to);
  }
}

}  // namespace

record::Schema<CPUReleaseInfo> CPUReleaseInfo::schema() {
  using R = CPUReleaseInfo;
  // "plugin" and "safety_build_suffix" are declared with field and the rest with required; fields
  // without a parser use the record layer's default conversion.
  return record::Schema<R>("CPUReleaseInfo", record::Lenient{})
      .required("VERSION", &R::VERSION)
      .required("build_id", &R::build_id, record::parse_with(parse_build_id))
      .required("build_ver", &R::build_ver, record::parse_with(parse_version))
      .required("settingsdef", &R::settingsdef, record::parse_with(parse_digest))
      .required("memdef", &R::memdef, record::parse_with(parse_digest))
      .required("flogdef", &R::flogdef, record::parse_with(parse_digest))
      .required("coldef", &R::coldef, record::parse_with(parse_digest))
      .required("pluginparam", &R::pluginparam, record::parse_with(parse_digest))
      .required("pluginmm", &R::pluginmm, record::parse_with(parse_digest))
      .required("cpus", &R::cpus)
      .required("ending", &R::ending, record::parse_with(parse_ending))
      .field("plugin", &R::plugin, record::parse_with(parse_optional_project))
      .field("safety_build_suffix", &R::safety_build_suffix)
      .required("slave_cpus", &R::slave_cpus, record::parse_with(parse_slave_cpus))
      .required("typ", &R::typ, record::parse_with(parse_type));
}

std::string CPUReleaseInfo::filename() const {
  // The safety suffix sits between the version and the dot, so an empty suffix leaves no trace in
  // the name.
  return build_id.str() + "v" + build_ver.str() + safety_build_suffix + "." + ending;
}

std::optional<id::ProductFamily> CPUReleaseInfo::family() const {
  if (build_id.major() == 683) return id::ProductFamily::YX_TX;
  if (build_id.major() == 668) return id::ProductFamily::YX_RX;
  return std::nullopt;
}

record::Schema<SoftwarePackage> SoftwarePackage::schema() {
  using R = SoftwarePackage;
  return record::Schema<R>("SoftwarePackage", record::Lenient{})
      .required("VERSION", &R::VERSION)
      .required("hestpack_id", &R::hestpack_id)
      .required("main_sw", &R::main_sw)
      .required("other_sw", &R::other_sw)
      .required("semver", &R::semver, record::parse_with(parse_semver))
      .required("settings", &R::settings);
}

id::SemanticVersion normalise_semver(std::string_view text) {
  // Build metadata is cut at the first '+'; without one, find gives npos and the whole text is
  // kept.
  std::string s(text.substr(0, text.find('+')));
  // Counts the dots plus one. "1.10" gives 2 parts and becomes "1.10.0". "1.2.3pre1" gives 3 parts
  // and becomes "1.2.3-pre1". Every "pre" is replaced, not just the first.
  const auto parts = static_cast<std::size_t>(std::count(s.begin(), s.end(), '.')) + 1;
  if (s.find("pre") != std::string::npos) {
    replace_all(s, "pre", parts == 2 ? ".0-pre" : "-pre");
  } else if (parts == 2) {
    s += ".0";
  }
  return id::SemanticVersion::from_str(s);
}

SoftwarePackage parse_package_info(std::string_view yaml) {
  // Producers write versions and ids unquoted (build_ver: 08, semver: 1.10): their texts count.
  doc::Limits limits;
  limits.plain_scalars_as_written = true;
  return record::read<SoftwarePackage>(doc::from_yaml(yaml, limits));
}

SoftwarePackage read_package_info(const std::filesystem::path& archive) {
  // read_all checks the member's size and CRC before the bytes are handed on as text.
  const Bytes bytes = open_member(archive, FILENAME_PACKAGE_INFO).read_all();
  return parse_package_info(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

manifest::CompatLists get_hestpack_compatlist(const SoftwarePackage& package) {
  manifest::CompatLists out;
  const auto add = [&](InterpretiveCompatType type, const std::string& digest) {
    // Each kind gets a one-item list, and an empty digest adds nothing for its kind.
    if (!digest.empty()) out.insert_or_assign(type, {digest});
  };
  const CPUReleaseInfo& main = package.main_sw;
  add(InterpretiveCompatType::SHA1_CONFIGURATION, main.settingsdef);
  add(InterpretiveCompatType::SHA1_TELEMETRY, main.memdef);
  add(InterpretiveCompatType::SHA1_LOGGING, main.flogdef);
  add(InterpretiveCompatType::SHA1_ASSETCOLLECTION, main.coldef);
  // The loop stops at the first plug-in image. If that image's digests are empty, no plug-in
  // entries are added, even when a later plug-in has them.
  for (const auto& image : package.other_sw) {
    if (!image.is_plugin()) continue;
    add(InterpretiveCompatType::SHA1_PLUGINPARAM, image.pluginparam);
    add(InterpretiveCompatType::SHA1_PLUGINMM, image.pluginmm);
    break;
  }
  return out;
}

}  // namespace revoziz::fw::metadata
