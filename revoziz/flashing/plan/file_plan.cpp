/*
 * Builds the plan of one source file and chooses the reader by the file's extension: KPK packages
 * through their manifest, hestpack packages through their package info, and bare images, blobs and
 * settings files as a single offer. Each reader fills the path, date, framework and product checks
 * and the offers; the package readers also take the firmware digests the package declares.
 * get_items and describe then walk the plan in one fixed order: framework checks, product checks,
 * offers.
 */
#include "revoziz/flashing/plan/file_plan.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <new>

#include <fmt/format.h>

#include "revoziz/exceptions.hpp"
#include "revoziz/flashing/plan/program.hpp"
#include "revoziz/flashing/plan/settings_digests.hpp"
#include "revoziz/fw/manifest/manifest.hpp"
#include "revoziz/fw/metadata/package_info.hpp"
#include "revoziz/fw/package.hpp"
#include "revoziz/util/logging/logger.hpp"
#include "revoziz/util/logging/module_loggers.hpp"

namespace revoziz::flashing::plan {

namespace {

auto& log() {
  // The logger is looked up once, on the first call; later calls reuse the reference.
  static auto& logger = util::logging::module_logger("revoziz.flashing.plan");
  return logger;
}

std::string file_name(const std::filesystem::path& path) { return path.filename().string(); }

// The file's modification time on the local wall clock.
util::DateTime modification_time(const std::filesystem::path& path) {
  using namespace std::chrono;
  const auto written = file_clock::to_sys(std::filesystem::last_write_time(path));
  // Converts the file clock to the system clock, then truncates to whole seconds for localtime_r.
  const std::time_t secs = system_clock::to_time_t(time_point_cast<system_clock::duration>(written));
  std::tm tm{};
  localtime_r(&secs, &tm);
  // struct tm counts years from 1900 and months from 0; a leap second of 60 is clamped to 59. No
  // UTC offset is kept, so format_plan_date prints none for these dates.
  return util::DateTime{
      util::make_local_datetime(tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1),
                                static_cast<unsigned>(tm.tm_mday), static_cast<unsigned>(tm.tm_hour),
                                static_cast<unsigned>(tm.tm_min),
                                static_cast<unsigned>(std::min(tm.tm_sec, 59))),
      std::nullopt};
}

std::string version_text(const std::optional<fw::manifest::FileVersion>& version) {
  // Example: {1, 2, 3} gives "[1, 2, 3]"; an absent version gives "None".
  if (!version) return "None";
  return fmt::format("[{}]", fmt::join(*version, ", "));
}

}  // namespace

std::vector<ProductFamilyCheck> blanket_product_list() {
  std::vector<ProductFamilyCheck> out;
  // Casts each index below COUNT, so the families must be numbered 0 to COUNT−1 for every one to
  // appear once.
  for (std::size_t i = 0; i < id::ProductFamily::COUNT; ++i) {
    out.emplace_back(static_cast<id::ProductFamily::Value>(i));
  }
  return out;
}

std::string format_plan_date(const util::DateTime& date) {
  std::string out = util::format_iso_datetime(date.local, ' ');
  if (date.utc_offset) {
    const auto minutes = date.utc_offset->count();
    // Example: an offset of −90 minutes gives magnitude 90 and the suffix "-01:30".
    const auto magnitude = minutes < 0 ? -minutes : minutes;
    out += fmt::format("{}{:02}:{:02}", minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
  }
  return out;
}

FilePlan FilePlan::from_file(const std::filesystem::path& path) {
  // extension() keeps the leading dot and the comparison is exact, so "a.KPK" falls through to
  // InvalidFileError.
  const std::string suffix = path.extension().string();
  if (suffix == ".kpk") return from_kpk(path);
  if (suffix == fw::metadata::SUFFIX_HESTPACK) return from_hestpack(path);
  if (suffix == ".bin" || suffix == ".hex" || suffix == ".mot") {
    // An image whose KVID lies in the HABI plugin namespace is planned as a plugin, any other as
    // firmware.
    const id::KVID code = id::KVID::from_path(file_name(path));
    return from_nonpackage(path, code.project().namespace_id() == id::NAMESPACE_HABI_PLUGIN
                                     ? PayloadType::HABI_PLUGIN
                                     : PayloadType::FIRMWARE);
  }
  if (suffix == ".blob") return from_nonpackage(path, PayloadType::ASSETS);
  if (suffix == ".settings") return from_nonpackage(path, PayloadType::SETTINGS);
  throw InvalidFileError(fmt::format("Cannot plan with unknown file type \u201c{}\u201d.", suffix));
}

namespace {

FilePlan plan_kpk(const std::filesystem::path& path) {
  const std::string name = file_name(path);
  // The archive is opened for its manifest straight away; only a failure asks whether the
  // file is a ZIP archive at all, which saves an opening per package of a large cache.
  fw::manifest::Contents contents;
  try {
    contents = fw::manifest::get_contents(path);
  } catch (const Error&) {
    // A file that is not a ZIP archive becomes InvalidFileError with the original error as its
    // cause; a ZIP archive that failed for another reason rethrows the original error.
    if (!fw::is_zipped(path)) {
      throw InvalidFileError(fmt::format("{} is not a zip file.", name), std::current_exception());
    }
    throw;
  }
  const auto header_version = fw::manifest::get_header_version(contents);
  if (!header_version) throw InvalidFileError(fmt::format("No KPK header found in {}.", name));
  // Only header version 1 is read; a missing header and any other version each raise their own
  // error.
  if (*header_version != 1) {
    throw InvalidFormatVersionError(
        fmt::format("KPK header version {} in {} is not supported.", *header_version, name));
  }
  const auto file_version = fw::manifest::get_file_version(contents);
  // Only exactly 0.0.0 counts as original; another or an absent file version is logged, as its
  // numbers or "None", and the file is still planned.
  const bool original = file_version == fw::manifest::FileVersion{0, 0, 0};
  if (!original) log().warning("Unexpected KPK version {} in {}.", version_text(file_version), name);

  FilePlan plan;
  plan.path = path;
  const auto& program = fw::manifest::get_program(contents);
  plan.compatlists = fw::manifest::get_hash_allowlists(contents);
  const auto date = fw::manifest::get_date(contents);
  // The manifest's own date wins; the file's modification time is used only when the manifest has
  // none.
  plan.datetime = date ? *date : modification_time(path);
  ProgramItems items;
  interpret_program(program, path, items);
  plan.framework_allowlist = std::move(items.frameworks);
  plan.product_allowlist = std::move(items.products);
  plan.offers = std::move(items.offers);
  // Later file versions name their checks themselves.
  if (original) {
    // These defaults only fill lists the program left empty: framework 1 and every product family.
    if (plan.framework_allowlist.empty()) plan.framework_allowlist.emplace_back(1);
    if (plan.product_allowlist.empty()) plan.product_allowlist = blanket_product_list();
  }
  return plan;
}

}  // namespace

FilePlan FilePlan::from_kpk(const std::filesystem::path& path) {
  // Planning is bounded, yet memory may still run out on a small machine: that is one file
  // that cannot be planned, not a failure of the caller.
  try {
    return plan_kpk(path);
  } catch (const std::bad_alloc&) {
    // Only bad_alloc is turned into InvalidFileError; every other exception passes through
    // unchanged.
    throw InvalidFileError(fmt::format("Not enough memory to plan {}.", file_name(path)));
  }
}

FilePlan FilePlan::from_hestpack(const std::filesystem::path& path) {
  const std::string name = file_name(path);
  if (!fw::is_zipped(path)) throw InvalidFileError(fmt::format("{} is not a valid hestpack file.", name));
  const auto package = fw::metadata::read_package_info(path);
  FilePlan plan;
  plan.path = path;
  // The date always comes from the file's modification time, and the framework check is always
  // version 1.
  plan.datetime = modification_time(path);
  plan.compatlists = fw::metadata::get_hestpack_compatlist(package);
  plan.framework_allowlist.emplace_back(1);
  // Without a family on the main software, the product list stays empty.
  if (const auto family = package.main_sw.family()) plan.product_allowlist.emplace_back(*family);

  Offer main;
  main.payload_type = PayloadType::FIRMWARE;
  main.path = package.main_sw.filename();
  main.mcu_main = true;
  main.kvid_allowlist = {package.main_sw.combo()};
  // Offers are ordered: main firmware first, then each other software, then the settings when the
  // package names a settings file.
  plan.offers.push_back(std::move(main));
  std::vector<std::string> plugin_params;
  for (const auto& other : package.other_sw) {
    Offer o;
    o.payload_type = other.is_plugin() ? PayloadType::HABI_PLUGIN : PayloadType::FIRMWARE;
    o.path = other.filename();
    o.kvid_allowlist = {other.combo()};
    plan.offers.push_back(std::move(o));
    if (!other.pluginparam.empty()) plugin_params.push_back(other.pluginparam);
  }
  if (!package.settings.empty()) {
    Offer settings;
    settings.payload_type = PayloadType::SETTINGS;
    settings.path = package.settings;
    settings.mcu_main = true;
    // The settings are screened against the main software's settings definition and the plugin
    // parameters gathered above; the latter may be an empty list.
    settings.compatlists.insert_or_assign(InterpretiveCompatType::SHA1_CONFIGURATION,
                                          {package.main_sw.settingsdef});
    settings.compatlists.insert_or_assign(InterpretiveCompatType::SHA1_PLUGINPARAM,
                                          std::move(plugin_params));
    plan.offers.push_back(std::move(settings));
  }
  return plan;
}

FilePlan FilePlan::from_nonpackage(const std::filesystem::path& path, PayloadType payload_type) {
  const std::string name = file_name(path);
  FilePlan plan;
  plan.path = path;
  plan.datetime = modification_time(path);
  // A check at VERSION_FRAMEWORK_MAX always passes FrameworkVersionCheck::validate, and every
  // product family is allowed, so such files are screened only by KVID and digests.
  plan.framework_allowlist.emplace_back(VERSION_FRAMEWORK_MAX);
  plan.product_allowlist = blanket_product_list();

  Offer o;
  o.payload_type = payload_type;
  o.path = path;
  // A missing KVID is tolerated here except for plugins, which fail with InvalidFileError below.
  try {
    o.kvid_allowlist.push_back(id::KVID::from_path(name));
  } catch (const ProjectVersionCodeError&) {
    log().debug("No KVID in non-package file name \u201c{}\u201d.", name);
  }
  if (payload_type == PayloadType::HABI_PLUGIN) {
    if (o.kvid_allowlist.empty()) {
      throw InvalidFileError(fmt::format("No KVID in PX file name \u201c{}\u201d.", name));
    }
    try {
      o.habi_header = habi::GeneralHeader::from_file(path);
    } catch (const Error& e) {
      log().debug("Exception reading HABI header: {}", e.what());
      throw InvalidFileError(fmt::format("Invalid HABI header in file {}.", name),
                             std::current_exception());
    }
  }
  try {
    // Any Error while reading digests leaves the offer without compatibility lists.
    o.compatlists = settings_compat_lists(fw::read_korvant_file(path));
  } catch (const Error&) {
    log().debug("No interpretive compatibility SHA-1 for non-package file \u201c{}\u201d.", name);
    o.compatlists = {};
  }
  // Without a KVID or digests the offer is still kept; only a warning is logged.
  if (o.kvid_allowlist.empty() && o.compatlists.empty()) {
    log().warning("No targeting information for \u201c{}\u201d.", name);
  }
  plan.offers.push_back(std::move(o));
  return plan;
}

id::KVID FilePlan::get_kvid() const { return id::KVID::from_path(file_name(path)); }

// The pointers point into this plan's vectors and stay valid only while the plan lives and those
// vectors are not resized.
std::vector<const Item*> FilePlan::get_items() const {
  std::vector<const Item*> out;
  for (const auto& item : framework_allowlist) out.push_back(&item);
  for (const auto& item : product_allowlist) out.push_back(&item);
  for (const auto& item : offers) out.push_back(&item);
  return out;
}

std::vector<std::string> FilePlan::describe() const {
  std::vector<std::string> lines{fmt::format("=== {} ===", file_name(path)),
                                 fmt::format("Dated {}.", format_plan_date(datetime))};
  for (const auto& check : framework_allowlist) lines.push_back(check.text());
  for (const auto& check : product_allowlist) lines.push_back(check.text());
  lines.emplace_back("Offers:");
  for (const auto& offer : offers) lines.push_back("  " + offer.text());
  return lines;
}

}  // namespace revoziz::flashing::plan
