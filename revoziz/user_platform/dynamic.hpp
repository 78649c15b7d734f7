// Dynamic metadata of a project's entities, asked of the metadata web services by the UUID keys
// of the project data and kept in a cache file per compatibility digest.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "revoziz/fw/data/dynamic.hpp"
#include "revoziz/fw/data/references.hpp"
#include "revoziz/util/bytes.hpp"
#include "revoziz/util/process_setting.hpp"

namespace revoziz::user_platform {

// Deployment settings: the HTTPS addresses of the metadata service and of the plug-in metadata
// service (the latter empty when there is none).
struct MetadataServices {
  std::string metadata;
  std::string plugin_metadata;
};

// Installed once at start-up for callers that do not name their own services.
void configure_metadata_services(const MetadataServices& services);
MetadataServices configured_metadata_services();

class ScopedMetadataServices {
 public:
  explicit ScopedMetadataServices(const MetadataServices& services);

 private:
  util::ScopedSetting<MetadataServices> scope_;
};

// A MessagePack-encoded JSON:API answer: every resource of "data" a tag, every resource of
// "included" a group, each with its "id" and, from a "group" relationship, its group_id.
// InvalidFormatError for anything else, with the reason.
fw::data::Dynamic parse_metadata_answer(ByteView body);

// The metadata of the project data's UUID keys, asked of the metadata service (and, for the
// plug-in domains, the keys it did not cover asked of the plug-in service, the first answer
// winning), then cached as "<digest>.yaml" (MessagePack despite the suffix) in the folder, else
// in "dynamic" below the current cache root. A failure to connect or an error status gives the
// cached metadata, or none. A digest that is not 40 hexadecimal digits is builtin::ValueError;
// a bad answer is InvalidFormatError, and nothing is cached then.
fw::data::Dynamic get_dynamic(const fw::data::Static& data, std::string_view digest,
                              const MetadataServices& services,
                              const std::optional<std::filesystem::path>& folder = std::nullopt);

}  // namespace revoziz::user_platform
