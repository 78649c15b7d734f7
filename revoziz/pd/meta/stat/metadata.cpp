/*
 * Builds the util::record schemas that read and compare version-3 project metadata, and answers
 * release questions about a project's version. Each schema names its record, maps each listed key
 * to the member of the same name and is lenient, so keys it does not list are ignored rather than
 * refused. V3ProjectMetadata nests the other three records as fields, and V3ProjectID adds a
 * check, run on the filled record, that refuses a record stating both version forms.
 */
#include "revoziz/pd/meta/stat/metadata.hpp"

namespace revoziz::pd::meta::stat {

namespace rec = util::record;

rec::Schema<V3BackwardsCompatibilityFlags> V3BackwardsCompatibilityFlags::schema() {
  using F = V3BackwardsCompatibilityFlags;
  return rec::Schema<F>("V3BackwardsCompatibilityFlags", rec::Lenient{})
      .field("hash_domain_in_c_header", &F::hash_domain_in_c_header)
      .field("c_struct_members_in_camel_case", &F::c_struct_members_in_camel_case)
      .field("count_in_interface_struct", &F::count_in_interface_struct)
      .field("c_defines_for_bitfields", &F::c_defines_for_bitfields)
      .field("c_defines_for_enums", &F::c_defines_for_enums)
      .field("c_defines_for_logs", &F::c_defines_for_logs)
      .field("c_defines_for_old_names", &F::c_defines_for_old_names)
      .field("c_defines_for_structs", &F::c_defines_for_structs)
      .field("include_block_ids", &F::include_block_ids)
      .field("include_block_nums", &F::include_block_nums)
      .field("enumerate_block_nums_from_0", &F::enumerate_block_nums_from_0)
      .field("old_settings_sizes_name", &F::old_settings_sizes_name)
      .field("old_files", &F::old_files)
      .field("duplicate_const_define", &F::duplicate_const_define);
}

bool V3ProjectID::is_prerelease() const noexcept {
  // The semantic version is consulted first, so it decides whenever present: 1.2.0-rc1 that is not
  // a snapshot counts as a prerelease, while 1.2.0 does not.
  if (version_semantic) {
    return !version_semantic->prerelease().empty() && !version_semantic->is_snapshot();
  }
  // A KV version counts as a prerelease when its minor is non-zero (minor 3, say) and it is not a
  // snapshot; with neither version stated the answer is false.
  if (version_kv) return version_kv->minor() != 0 && !version_kv->is_snapshot();
  return false;
}

bool V3ProjectID::is_formal_release() const noexcept {
  // Unlike is_prerelease, the snapshot state is not consulted: an empty prerelease tag alone
  // decides.
  if (version_semantic) return version_semantic->prerelease().empty();
  if (version_kv) return version_kv->minor() == 0;
  return false;
}

rec::Schema<V3ProjectID> V3ProjectID::schema() {
  return rec::Schema<V3ProjectID>("V3ProjectID", rec::Lenient{})
      .field("project_kv", &V3ProjectID::project_kv)
      .field("version_kv", &V3ProjectID::version_kv)
      .field("version_semantic", &V3ProjectID::version_semantic)
      .check([](const V3ProjectID& p) {
        if (p.version_kv && p.version_semantic) {
          throw builtin::ValueError(
              "\u201Cversion_kv\u201D is redundant with \u201Cversion_semantic\u201D.");
        }
      });
}

rec::Schema<SafeSettings> SafeSettings::schema() {
  return rec::Schema<SafeSettings>("SafeSettings", rec::Lenient{})
      .field("crc32_init", &SafeSettings::crc32_init)
      .field("crc32_xor", &SafeSettings::crc32_xor);
}

rec::Schema<V3ProjectMetadata> V3ProjectMetadata::schema() {
  return rec::Schema<V3ProjectMetadata>("V3ProjectMetadata", rec::Lenient{})
      .field("backwards_compatibility", &V3ProjectMetadata::backwards_compatibility)
      .field("id", &V3ProjectMetadata::id)
      .field("word_size", &V3ProjectMetadata::word_size, rec::positive)
      .field("safe_settings", &V3ProjectMetadata::safe_settings);
}

}  // namespace revoziz::pd::meta::stat
