/*
 * Decodes a settings file and picks its compatibility digests by format version. Below version 3,
 * a single SHA1_CONFIGURATION digest comes from the block list. From version 3, there is one
 * digest for each header domain whose profile names a kind.
 */
#include "revoziz/flashing/plan/settings_digests.hpp"

#include "revoziz/datamodel/settings_v2.hpp"
#include "revoziz/devset/container.hpp"
#include "revoziz/devset/settings_file.hpp"
#include "revoziz/flashing/payload.hpp"
#include "revoziz/pd/meta/domain.hpp"

namespace revoziz::flashing::plan {

fw::manifest::CompatLists settings_compat_lists(ByteView data) {
  const util::doc::Value document = devset::interpret_raw_data(data);
  fw::manifest::CompatLists out;
  if (devset::identify_version(document) < 3) {
    const auto blocks = datamodel::datadict_to_blocklist(document);
    out.insert_or_assign(InterpretiveCompatType::SHA1_CONFIGURATION, {blocks.sha1});
    return out;
  }
  const devset::SettingsFileContent content = devset::parse(document);
  for (const auto& [domain, digest] : content.header.compat_id) {
    // Domains whose profile names no kind are skipped. A later domain with the same kind replaces
    // an earlier one's digest.
    if (const auto kind = pd::meta::domain_profile(domain).compat) {
      out.insert_or_assign(*kind, {digest});
    }
  }
  return out;
}

}  // namespace revoziz::flashing::plan
