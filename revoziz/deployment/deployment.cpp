/*
 * Reads the deployment configuration from YAML into one strict record schema per section, each
 * field checked by its validator as it is read, so a value that reaches from_file has already
 * passed its check. from_file then copies the checked sections into the public Deployment,
 * converting names and counts into library types. read_deployment adds the root metadata file that
 * the configuration names, taken from the configuration's own folder under the same size cap.
 * install_deployment hands each value to the module that reads it, after refusing a deployment
 * that asks for I/O-board tables with no hook to install them. load_deployment runs the read, then
 * the install.
 */
#include "revoziz/deployment/deployment.hpp"

#include <fmt/format.h>

#include "revoziz/devset/container.hpp"
#include "revoziz/exceptions.hpp"
#include "revoziz/specs.hpp"
#include "revoziz/user_platform/files.hpp"
#include "revoziz/util/doc/read.hpp"
#include "revoziz/util/file_io.hpp"
#include "revoziz/util/record.hpp"
#include "revoziz/util/text.hpp"

namespace revoziz::deployment {
namespace {

namespace record = util::record;
namespace doc = util::doc;

// The only version of the format so far; a later one is refused rather than half read.
constexpr std::int64_t FORMAT_VERSION = 1;

void https_address(const std::string& text) {
  constexpr std::string_view scheme = "https://";
  if (!text.starts_with(scheme) || text.size() == scheme.size() || text.ends_with('/')) {
    throw builtin::ValueError("Not an HTTPS address without a trailing slash.");
  }
}

// Each element is checked in turn; an empty list passes.
void https_addresses(const std::vector<std::string>& texts) {
  for (const auto& t : texts) https_address(t);
}

void not_empty(const std::string& text) {
  if (text.empty()) throw builtin::ValueError("Empty text.");
}

// Signed counterpart of positive_size: zero and negatives are refused.
void positive_int(std::int64_t v) {
  if (v <= 0) throw builtin::ValueError("Not a positive number.");
}
void positive_size(std::uint64_t v) {
  if (v == 0) throw builtin::ValueError("Not a positive number.");
}
void positive_real(double v) {
  // Written as !(v > 0) rather than v <= 0 so that NaN is refused along with zero and negatives.
  if (!(v > 0)) throw builtin::ValueError("Not a positive number.");
}

void settings_file_key(const std::string& key) {
  // Counts bytes, not characters, so a multi-byte UTF-8 character both changes the count and fails
  // the printable range below.
  if (key.size() != devset::KEY_SIZE) {
    throw builtin::ValueError(fmt::format("Not {} characters.", devset::KEY_SIZE));
  }
  for (unsigned char c : key) {
    // Accepts 0x20 to 0x7E, which includes the space character.
    if (c < 0x20 || c > 0x7E) throw builtin::ValueError("Not printable ASCII.");
  }
}

// The two loops together require the map's keys to be exactly the guard constant names: the first
// refuses any extra key, the second any absent one. An unknown key is reported before a missing
// one.
void guard_value_names(const std::map<std::string, std::uint32_t>& values) {
  for (const auto& [key, value] : values) {
    (void)value;
    bool known = false;
    // Once known is true, || skips the remaining name comparisons for this key.
    for (auto guard : gen::nurvbus3c::GUARD_CONSTANTS) known = known || gen::nurvbus3c::name(guard) == key;
    if (!known) throw builtin::ValueError(fmt::format("Unknown guard value {}.", util::quoted_literal(key)));
  }
  for (auto guard : gen::nurvbus3c::GUARD_CONSTANTS) {
    if (!values.contains(std::string(gen::nurvbus3c::name(guard)))) {
      throw builtin::ValueError(fmt::format("Missing guard value {}.", gen::nurvbus3c::name(guard)));
    }
  }
}

// Exact, case-sensitive match; "belvik" is unknown. Used both to validate names while reading and
// to convert them in from_file.
std::optional<auth::Application> application_named(std::string_view name) {
  if (name == "Belvik") return auth::Application::Belvik;
  if (name == "Tunebench") return auth::Application::Tunebench;
  return std::nullopt;
}

// An empty map passes; only the names present are checked, and each must have a non-empty id.
void client_id_names(const std::map<std::string, std::string>& ids) {
  for (const auto& [name, id] : ids) {
    if (!application_named(name)) {
      throw builtin::ValueError(fmt::format("Unknown application {}.", util::quoted_literal(name)));
    }
    if (id.empty()) throw builtin::ValueError(fmt::format("Empty client id for {}.", name));
  }
}

// A name in the configuration's own folder: no separators, no "." or "..".
void plain_file_name(const std::string& name) {
  // Both '/' and '\' are refused on every platform, and so is a NUL byte.
  if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos ||
      name.find('\0') != std::string::npos) {
    throw builtin::ValueError("Not a plain file name.");
  }
}

// A CRC's start value and final XOR, of 16 or 32 bits.
template <class T>
struct CrcPair {
  T init = 0;
  T xor_out = 0;
  // Both values are required; their width comes from T, 16 or 32 bits.
  static record::Schema<CrcPair> schema() {
    return record::Schema<CrcPair>("CRC parameters", record::Strict{})
        .required("init", &CrcPair::init)
        .required("xor_out", &CrcPair::xor_out);
  }
};

struct BusSection {
  std::map<std::string, std::uint32_t> guard_values;
  // Optional: when the key is absent the value stays nullopt and is passed on as such.
  std::optional<std::uint16_t> usb_vendor_id;
  static record::Schema<BusSection> schema() {
    return record::Schema<BusSection>("bus", record::Strict{})
        .required("guard_values", &BusSection::guard_values, guard_value_names)
        .field("usb_vendor_id", &BusSection::usb_vendor_id);
  }
};

struct SettingsSection {
  std::string file_key;
  CrcPair<std::uint16_t> legacy_safety_crc;
  CrcPair<std::uint32_t> signoff_crc;
  static record::Schema<SettingsSection> schema() {
    return record::Schema<SettingsSection>("settings", record::Strict{})
        .required("file_key", &SettingsSection::file_key, settings_file_key)
        .required("legacy_safety_crc", &SettingsSection::legacy_safety_crc)
        .required("signoff_crc", &SettingsSection::signoff_crc);
  }
};

struct ProjectDataSection {
  std::vector<std::string> definitions_database;
  std::string metadata_service;
  std::optional<std::string> plugin_metadata_service;
  static record::Schema<ProjectDataSection> schema() {
    return record::Schema<ProjectDataSection>("project_data", record::Strict{})
        .required("definitions_database", &ProjectDataSection::definitions_database, https_addresses)
        .required("metadata_service", &ProjectDataSection::metadata_service, https_address)
        .field("plugin_metadata_service", &ProjectDataSection::plugin_metadata_service,
               [](const std::optional<std::string>& t) {
                 // The optional address is checked only when the key is present.
                 if (t) https_address(*t);
               });
  }
};

// Absent keys keep the library's own defaults.
struct HttpSection {
  std::string ca_file;
  // Defaults come from a default-constructed net::HttpSettings, so an absent key leaves the
  // library's value in place after from_file converts it back.
  std::int64_t connect_timeout_ms = net::HttpSettings{}.connect_timeout.count();
  std::int64_t idle_timeout_ms = net::HttpSettings{}.idle_timeout.count();
  std::int64_t total_timeout_ms = net::HttpSettings{}.total_timeout.count();
  std::uint64_t max_body_size = net::HttpSettings{}.max_body_size;
  static record::Schema<HttpSection> schema() {
    return record::Schema<HttpSection>("http", record::Strict{})
        .field("ca_file", &HttpSection::ca_file)
        .field("connect_timeout_ms", &HttpSection::connect_timeout_ms, positive_int)
        .field("idle_timeout_ms", &HttpSection::idle_timeout_ms, positive_int)
        .field("total_timeout_ms", &HttpSection::total_timeout_ms, positive_int)
        .field("max_body_size", &HttpSection::max_body_size, positive_size);
  }
};

struct ArchiveSection {
  // Default taken from fw::ArchiveLimits, as for the HTTP fields.
  std::uint64_t max_member_size = fw::ArchiveLimits{}.max_member_size;
  static record::Schema<ArchiveSection> schema() {
    return record::Schema<ArchiveSection>("archive", record::Strict{})
        .field("max_member_size", &ArchiveSection::max_member_size, positive_size);
  }
};

struct SignInSection {
  std::map<std::string, std::string> client_ids;
  std::string internal_client_id;
  std::string external_authority;
  std::string internal_authority;
  std::vector<std::string> allowed_authorities;
  std::vector<std::string> email_domains;
  // Default taken from auth::SignInSettings; a present value must be positive.
  double interactive_timeout_seconds = auth::SignInSettings{}.interactive_timeout_seconds;
  static record::Schema<SignInSection> schema() {
    return record::Schema<SignInSection>("sign_in", record::Strict{})
        .required("client_ids", &SignInSection::client_ids, client_id_names)
        .required("internal_client_id", &SignInSection::internal_client_id, not_empty)
        .required("external_authority", &SignInSection::external_authority, https_address)
        .required("internal_authority", &SignInSection::internal_authority, https_address)
        .field("allowed_authorities", &SignInSection::allowed_authorities, https_addresses)
        .required("email_domains", &SignInSection::email_domains)
        .field("interactive_timeout_seconds", &SignInSection::interactive_timeout_seconds, positive_real);
  }
};

struct LegacySsoSection {
  std::string base_address;
  std::string client_id;
  std::string client_secret;
  static record::Schema<LegacySsoSection> schema() {
    return record::Schema<LegacySsoSection>("legacy_sso", record::Strict{})
        .required("base_address", &LegacySsoSection::base_address, https_address)
        .required("client_id", &LegacySsoSection::client_id, not_empty)
        .required("client_secret", &LegacySsoSection::client_secret, not_empty);
  }
};

struct UpdateSection {
  std::string repo_url;
  std::string root_metadata;
  static record::Schema<UpdateSection> schema() {
    return record::Schema<UpdateSection>("update", record::Strict{})
        .required("repo_url", &UpdateSection::repo_url, https_address)
        .required("root_metadata", &UpdateSection::root_metadata, plain_file_name);
  }
};

struct DeploymentFile {
  // Starts at 0, but the key is required and its validator accepts only FORMAT_VERSION, so a read
  // file always carries 1 here.
  std::int64_t format = 0;
  BusSection bus;
  SettingsSection settings;
  ProjectDataSection project_data;
  HttpSection http;
  ArchiveSection archive;
  // Optional; false when the key is absent.
  bool io_board_tables = false;
  SignInSection sign_in;
  LegacySsoSection legacy_sso;
  UpdateSection update;
  static record::Schema<DeploymentFile> schema() {
    return record::Schema<DeploymentFile>("deployment configuration", record::Strict{})
        .required("format", &DeploymentFile::format,
                  [](std::int64_t v) {
                    // For example "format: 2" fails with "Unsupported format 2; expected 1."
                    if (v != FORMAT_VERSION) {
                      throw builtin::ValueError(fmt::format("Unsupported format {}; expected {}.", v, FORMAT_VERSION));
                    }
                  })
        .required("bus", &DeploymentFile::bus)
        .required("settings", &DeploymentFile::settings)
        .required("project_data", &DeploymentFile::project_data)
        .field("http", &DeploymentFile::http)
        .field("archive", &DeploymentFile::archive)
        .field("io_board_tables", &DeploymentFile::io_board_tables)
        .required("sign_in", &DeploymentFile::sign_in)
        .required("legacy_sso", &DeploymentFile::legacy_sso)
        .required("update", &DeploymentFile::update);
  }
};

// A field-by-field copy; the only conversions are the guard mapping, application names to enum
// keys, millisecond counts to durations, and the optional plugin address.
Deployment from_file(const DeploymentFile& f) {
  Deployment d;
  // The mapping's keys were already checked to be exactly the guard constant names.
  d.guard_values = gen::nurvbus3c::GuardValues::from_mapping(f.bus.guard_values);
  d.usb_vendor_id = f.bus.usb_vendor_id;
  d.settings_file_key = f.settings.file_key;
  d.legacy_safety_crc = {f.settings.legacy_safety_crc.init, f.settings.legacy_safety_crc.xor_out};
  d.signoff_defaults = {f.settings.signoff_crc.init, f.settings.signoff_crc.xor_out};
  d.definitions_database = f.project_data.definitions_database;
  // An absent plugin metadata service becomes an empty string.
  d.metadata_services = {f.project_data.metadata_service, f.project_data.plugin_metadata_service.value_or("")};
  d.http.ca_file = f.http.ca_file;
  d.http.connect_timeout = std::chrono::milliseconds(f.http.connect_timeout_ms);
  d.http.idle_timeout = std::chrono::milliseconds(f.http.idle_timeout_ms);
  d.http.total_timeout = std::chrono::milliseconds(f.http.total_timeout_ms);
  d.http.max_body_size = f.http.max_body_size;
  d.archive.max_member_size = f.archive.max_member_size;
  d.io_board_tables = f.io_board_tables;
  // application_named cannot return nullopt here, because client_id_names refused every unknown
  // name while reading.
  for (const auto& [name, id] : f.sign_in.client_ids) d.sign_in.client_ids[*application_named(name)] = id;
  d.sign_in.internal_client_id = f.sign_in.internal_client_id;
  d.sign_in.external_authority = f.sign_in.external_authority;
  d.sign_in.internal_authority = f.sign_in.internal_authority;
  d.sign_in.allowed_authorities = f.sign_in.allowed_authorities;
  d.sign_in.email_domains = f.sign_in.email_domains;
  d.sign_in.interactive_timeout_seconds = f.sign_in.interactive_timeout_seconds;
  d.legacy_sso = {f.legacy_sso.base_address, f.legacy_sso.client_id, f.legacy_sso.client_secret};
  d.update.repo_url = f.update.repo_url;
  // Only the file name is kept here; read_deployment reads the file's content.
  d.update_root_file = f.update.root_metadata;
  return d;
}

}  // namespace

Deployment parse_deployment(std::string_view text) {
  // update.root_json is left as default-constructed; only read_deployment fills it.
  return from_file(record::read<DeploymentFile>(doc::from_yaml(text)));
}

Deployment read_deployment(const std::filesystem::path& file) {
  // The cap is 1 << 20, that is 1048576 bytes.
  const Bytes text = util::read_file(file, DEPLOYMENT_FILE_CAP);
  // The file's bytes are viewed as characters unchanged, with no decoding.
  Deployment d = parse_deployment(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
  // The name is joined to the configuration's folder. For a bare "deployment.yaml" the parent path
  // is empty, so the root file resolves against the current directory.
  const Bytes root = util::read_file(file.parent_path() / d.update_root_file, DEPLOYMENT_FILE_CAP);
  // Copies the bytes into root_json only after the configuration itself has parsed, so a malformed
  // configuration never triggers this second read.
  d.update.root_json.assign(root.begin(), root.end());
  return d;
}

void install_deployment(const Deployment& d, const DeploymentHooks& hooks) {
  // Checked before any configure call, so this refusal installs nothing.
  if (d.io_board_tables && !hooks.install_io_board_tables) {
    throw builtin::ValueError("The deployment asks for the I/O-board tables, which this program does not link.");
  }
  // Each call sets process-wide state in the module it names, in this fixed order.
  gen::nurvbus3c::configure_guard_values(d.guard_values);
  specs::configure_usb_vid_hestrel(d.usb_vendor_id);
  devset::configure_settings_file_key(d.settings_file_key);
  comm::nurvbus::configure_default_safety_crc(d.legacy_safety_crc);
  fw::data::signoff_defaults().set(d.signoff_defaults);
  user_platform::configure_definitions_database(d.definitions_database);
  user_platform::configure_metadata_services(d.metadata_services);
  net::configure_http(d.http);
  fw::configure_archive_limits(d.archive);
  auth::configure_sign_in(d.sign_in);
  auth::legacy::configure_legacy_sso(d.legacy_sso);
  update::configure_update(d.update);
  // The hook runs last, after every other value is installed.
  if (d.io_board_tables) hooks.install_io_board_tables();
}

Deployment load_deployment(const std::filesystem::path& file, const DeploymentHooks& hooks) {
  // If reading throws, nothing is installed.
  Deployment d = read_deployment(file);
  install_deployment(d, hooks);
  return d;
}

}  // namespace revoziz::deployment
