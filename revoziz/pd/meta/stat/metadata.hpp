// Project metadata of version-3 project data: identity, the target's word size, the parameters
// of the safe sign-off checksum and the options of the maker's code generators. These records
// ignore fields they do not define.
#pragma once

#include <cstdint>
#include <optional>

#include "revoziz/fw/data/type/data_type.hpp"
#include "revoziz/id/kvid.hpp"
#include "revoziz/id/semantic_version.hpp"
#include "revoziz/util/record.hpp"

namespace revoziz::pd::meta::stat {

// Options of the maker's code generators; carried, never acted on here.
struct V3BackwardsCompatibilityFlags {
  bool hash_domain_in_c_header = false;
  bool c_struct_members_in_camel_case = false;
  bool count_in_interface_struct = false;
  bool c_defines_for_bitfields = false;
  bool c_defines_for_enums = false;
  bool c_defines_for_logs = false;
  bool c_defines_for_old_names = false;
  bool c_defines_for_structs = false;
  bool include_block_ids = false;
  bool include_block_nums = false;
  bool enumerate_block_nums_from_0 = false;
  bool old_settings_sizes_name = false;
  bool old_files = false;
  bool duplicate_const_define = false;
  friend bool operator==(const V3BackwardsCompatibilityFlags&,
                         const V3BackwardsCompatibilityFlags&) = default;
  static util::record::Schema<V3BackwardsCompatibilityFlags> schema();
};

struct V3ProjectID {
  std::optional<id::Project> project_kv;
  std::optional<id::KVVersion> version_kv;
  // Takes precedence over version_kv; stating both is refused.
  std::optional<id::SemanticVersion> version_semantic;

  // A prerelease that is not a development snapshot.
  bool is_prerelease() const noexcept;
  bool is_formal_release() const noexcept;

  friend bool operator==(const V3ProjectID&, const V3ProjectID&) = default;
  static util::record::Schema<V3ProjectID> schema();
};

// The start value and final XOR value of the 32-bit safe sign-off checksum. Their defaults are
// guard values of the firmware platform, handed in by the caller where project data states
// none.
struct SafeSettings {
  std::optional<std::uint32_t> crc32_init;
  std::optional<std::uint32_t> crc32_xor;

  struct Parameters {
    std::uint32_t crc32_init;
    std::uint32_t crc32_xor;
    friend bool operator==(const Parameters&, const Parameters&) = default;
  };
  // The stated values, each falling back to the platform's default.
  Parameters resolve(const Parameters& platform_defaults) const noexcept {
    return {crc32_init.value_or(platform_defaults.crc32_init),
            crc32_xor.value_or(platform_defaults.crc32_xor)};
  }

  friend bool operator==(const SafeSettings&, const SafeSettings&) = default;
  static util::record::Schema<SafeSettings> schema();
};

struct V3ProjectMetadata {
  V3BackwardsCompatibilityFlags backwards_compatibility;
  V3ProjectID id;
  // Bytes; 1, 2, 4 and 8 are the sizes that usize maps to a common type.
  std::int64_t word_size = fw::data::type::WORD_SIZE_32BIT;
  SafeSettings safe_settings;
  friend bool operator==(const V3ProjectMetadata&, const V3ProjectMetadata&) = default;
  static util::record::Schema<V3ProjectMetadata> schema();
};

}  // namespace revoziz::pd::meta::stat
