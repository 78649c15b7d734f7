// The plan of one source file, made from the file alone: the checks a device and this software
// must pass and the payloads the file offers. Planning opens no port.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "revoziz/flashing/plan/items.hpp"
#include "revoziz/util/datetime.hpp"

namespace revoziz::flashing::plan {

struct FilePlan {
  std::filesystem::path path;
  // The manifest's date of authorship for a KPK, else the file's modification time.
  util::DateTime datetime;
  // Digests of the firmware the file brings (a package's); evaluation screens the file's own
  // settings and assets with them in place of the device's.
  CompatLists compatlists;
  std::vector<FrameworkVersionCheck> framework_allowlist;  // at least one must pass
  std::vector<ProductFamilyCheck> product_allowlist;       // at least one must pass
  std::vector<Offer> offers;  // in file order; bids refer to them by index

  // By exact, case-sensitive suffix: ".kpk", ".hestpack", ".bin"/".hex"/".mot", ".blob",
  // ".settings". InvalidFileError "Cannot plan with unknown file type “{suffix}”." otherwise.
  static FilePlan from_file(const std::filesystem::path& path);
  static FilePlan from_kpk(const std::filesystem::path& path);
  static FilePlan from_hestpack(const std::filesystem::path& path);
  static FilePlan from_nonpackage(const std::filesystem::path& path, PayloadType payload_type);

  // The KVID in the file name; ProjectVersionCodeError when there is none.
  id::KVID get_kvid() const;
  // The framework checks, then the product checks, then the offers.
  std::vector<const Item*> get_items() const;
  // "=== {file name} ===", "Dated {datetime}.", each check, "Offers:" and each offer indented.
  std::vector<std::string> describe() const;
};

// One ProductFamilyCheck per product family, in the order of ProductFamily.
std::vector<ProductFamilyCheck> blanket_product_list();

// The date as plans print it: "2023-06-01 12:00:00", with "+HH:MM" when it carries an offset.
std::string format_plan_date(const util::DateTime& date);

}  // namespace revoziz::flashing::plan
