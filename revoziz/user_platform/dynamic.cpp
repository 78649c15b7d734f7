/*
 * Turns MessagePack-encoded JSON:API answers into Dynamic metadata and fetches that metadata for a
 * project's static data. get_dynamic collects the UUID keys of the data's index and posts them as
 * a JSON list to the metadata service. For the plug-in domains it then posts the keys still
 * without a tag to the plug-in service. ask merges each answer into one Dynamic and keeps entries
 * already there. A complete result is written to a per-digest cache file; a failed request returns
 * what that file holds instead. A process-wide setting holds the services for callers that name
 * none of their own.
 */
#include "revoziz/user_platform/dynamic.hpp"

#include <system_error>

#include <fmt/format.h>

#include "revoziz/exceptions.hpp"
#include "revoziz/fw/package.hpp"
#include "revoziz/net/http.hpp"
#include "revoziz/user_platform/files.hpp"
#include "revoziz/user_platform/resources.hpp"
#include "revoziz/util/doc/read.hpp"
#include "revoziz/util/file_io.hpp"
#include "revoziz/util/logging/logger.hpp"
#include "revoziz/util/logging/module_loggers.hpp"
#include "revoziz/util/record.hpp"

namespace revoziz::user_platform {

namespace {

namespace doc = util::doc;
namespace fs = std::filesystem;
using fw::data::Dynamic;
using fw::data::Group;
using fw::data::Tag;

auto& log = util::logging::module_logger("revoziz.user_platform.dynamic");

// Every rejection of an answer goes through here, so all of them share the "Bad metadata answer"
// prefix; being noreturn lets callers use it as the else branch of a check.
[[noreturn]] void bad_answer(std::string_view why) {
  throw InvalidFormatError(fmt::format("Bad metadata answer: {}", why));
}

// Returns the map or throws with the given description, so callers can chain lookups such as
// map_of(x, "...").find(...) without their own type checks.
const doc::Map& map_of(const doc::Value& v, std::string_view what) {
  if (!v.is_map()) bad_answer(fmt::format("{} is no map.", what));
  return v.as_map();
}

// The record fields of one resource: its attributes, its id and the id of its group.
doc::Value resource_fields(const doc::Value& resource) {
  // Attributes are copied first, so the resource's own id and group id then overwrite any
  // attribute of the same name. Example:
  // {"id":"u1","attributes":{"name":"x"},"relationships":{"group":{"data":{"id":"g1"}}}} gives
  // {"name":"x","id":"u1","group_id":"g1"}.
  const doc::Map& r = map_of(resource, "A resource");
  const doc::Value* id = r.find("id");
  if (id == nullptr || !id->is_text()) bad_answer("A resource has no id.");
  doc::Map fields;
  // Absent or null attributes leave the field map empty; only a non-map value is an error.
  if (const doc::Value* a = r.find("attributes"); a != nullptr && !a->is_null()) fields = map_of(*a, "Attributes");
  fields.insert_or_assign(doc::Value("id"), *id);
  const doc::Value* rel = r.find("relationships");
  // Absent or null relationships, a missing "group" entry or a null "data" all yield no group_id,
  // which is allowed; only a present identifier without a text id is rejected.
  const doc::Value* group = rel != nullptr && !rel->is_null() ? map_of(*rel, "Relationships").find("group") : nullptr;
  if (group != nullptr) {
    const doc::Value* data = map_of(*group, "A relationship").find("data");
    if (data != nullptr && !data->is_null()) {
      const doc::Value* gid = map_of(*data, "A resource identifier").find("id");
      if (gid == nullptr || !gid->is_text()) bad_answer("A group relationship has no id.");
      fields.insert_or_assign(doc::Value("group_id"), *gid);
    }
  }
  return doc::Value(std::move(fields));
}

// A resource or a list of them (JSON:API allows both for "data"), or none.
template <class R, class Fn>
void each_resource(const doc::Map& root, std::string_view key, Fn&& put) {
  // A missing or null key contributes nothing. A single map is one resource, and anything other
  // than a map or a list is rejected.
  const doc::Value* v = root.find(key);
  if (v == nullptr || v->is_null()) return;
  auto one = [&](const doc::Value& resource) {
    try {
      put(util::record::read<R>(resource_fields(resource)));
    } catch (const util::record::ValidationError& e) {
      // A record that fails validation becomes an InvalidFormatError with the same message, so
      // callers see one exception type for every bad answer.
      bad_answer(e.message());
    }
  };
  if (v->is_map()) return one(*v);
  if (!v->is_array()) bad_answer(fmt::format("\"{}\" is no list of resources.", key));
  for (const auto& resource : v->as_array()) one(resource);
}

doc::Value decode(ByteView body) {
  try {
    // Decoding errors are rethrown through bad_answer only to add its prefix to the message.
    return doc::from_msgpack(body);
  } catch (const InvalidFormatError& e) {
    bad_answer(e.message());
  }
}

// Builds a JSON array by hand: {"a","b"} gives ["a", "b"] and no keys give []. A size above 1
// means at least one element follows the opening bracket.
std::string keys_json(const std::vector<std::string>& keys) {
  std::string out = "[";
  for (const auto& k : keys) {
    if (out.size() > 1) out += ", ";
    out += '"' + k + '"';  // canonical UUID texts need no escaping
  }
  return out + "]";
}

enum class Asked { answered, failed };

// Asks one service; on success the answer's entries not yet present are added.
Asked ask(const std::string& url, const std::vector<std::string>& keys, Dynamic& into) {
  // Every outcome except ok returns failed, and get_dynamic then falls back to the cache. A parse
  // error in an ok answer is not caught here: it leaves get_dynamic before anything is cached.
  const net::HttpResponse r = net::http_post(url, keys_json(keys), "application/json");
  switch (r.outcome) {
    case net::HttpOutcome::ok: {
      const Dynamic answer = parse_metadata_answer(r.body);
      for (const auto& [k, g] : answer.groups) {
        // Keys already present are skipped, so when both services describe the same entity the
        // first answer wins.
        if (into.groups.find(k) == nullptr) into.groups.insert(k, g);
      }
      for (const auto& [k, t] : answer.tags) {
        if (into.tags.find(k) == nullptr) into.tags.insert(k, t);
      }
      return Asked::answered;
    }
    case net::HttpOutcome::http_error:
      // A 422 body is read as a JSON:API error document and each error's title is logged. A body
      // that does not decode, or that lacks an "errors" list, falls through to the plain status
      // log below.
      if (r.status == 422) {
        try {
          const doc::Value d = doc::from_msgpack(r.body);
          const doc::Value* errors = d.is_map() ? d.as_map().find("errors") : nullptr;
          if (errors == nullptr || !errors->is_array()) throw InvalidFormatError("No error list.");
          for (const auto& e : errors->as_array()) {
            const doc::Value* title = e.is_map() ? e.as_map().find("title") : nullptr;
            if (title != nullptr && title->is_text()) log.debug("{}", title->as_text());
          }
          return Asked::failed;
        } catch (const InvalidFormatError&) {
          // Not an error document: the status alone says what failed.
        }
      }
      log.debug("HTTP error {} for URL “{}”.", r.status, url);
      return Asked::failed;
    case net::HttpOutcome::timeout:
    case net::HttpOutcome::connection:
      log.info("Connection error for URL “{}”.", url);
      return Asked::failed;
    case net::HttpOutcome::too_large:
      log.debug("Answer too large from URL “{}”.", url);
      return Asked::failed;
  }
  // Reached only for an outcome value outside the enumerators listed in the switch.
  return Asked::failed;
}

Dynamic read_cache(const fs::path& file) {
  std::error_code ec;
  // The error_code overload makes an unreadable or missing path count as no cache rather than
  // throwing.
  if (!fs::is_regular_file(file, ec)) return {};
  try {
    return fw::data::dynamic_from_doc(doc::from_msgpack(fw::read_plain_file(file)));
  } catch (const Error& e) {
    // Presentation data only: a damaged cache is as good as none.
    log.warning("Unusable metadata cache {}: {}", file.string(), e.message());
    return {};
  }
}

void write_cache(const fs::path& file, const Dynamic& d) {
  // The Dynamic is simplified before encoding, and the file is written through replace_file;
  // read_cache reads it back with dynamic_from_doc.
  util::replace_file(file, doc::to_msgpack(fw::data::simplify(d)));
  log.info("Data cached at {}.", file.string());
}

// A comma-separated list of the tag keys, used only in the debug log.
std::string joined(const Dynamic& d) {
  std::string out;
  for (const auto& [k, t] : d.tags) {
    if (!out.empty()) out += ", ";
    out += k.str();
  }
  return out;
}

}  // namespace

Dynamic parse_metadata_answer(ByteView body) {
  const doc::Value d = decode(body);
  const doc::Map& root = map_of(d, "The answer");
  Dynamic out;
  // insert_or_assign means a later resource with the same id replaces an earlier one.
  each_resource<Tag>(root, "data", [&](Tag t) { out.tags.insert_or_assign(t.id, std::move(t)); });
  each_resource<Group>(root, "included", [&](Group g) { out.groups.insert_or_assign(g.id, std::move(g)); });
  return out;
}

Dynamic get_dynamic(const fw::data::Static& data, std::string_view digest, const MetadataServices& services,
                    const std::optional<fs::path>& folder) {
  // Checked before the digest goes into a file name, so the cache path stays inside the folder.
  check_digest(digest);
  const fs::path file = folder.value_or(hestrel_cache_folder() / "dynamic") / (std::string(digest) + ".yaml");
  std::vector<std::string> keys;
  // Index keys without a UUID are never asked about.
  for (const auto& [key, path] : data.index) {
    if (const auto* u = key.uuid()) keys.push_back(u->str());
  }
  Dynamic found;
  // When the first service fails, its partial result is dropped and the cache is returned
  // unchanged.
  if (ask(services.metadata, keys, found) == Asked::failed) return read_cache(file);
  const bool plugin = data.domain_id == pd::meta::DomainID::pluginparam || data.domain_id == pd::meta::DomainID::pluginmm;
  if (plugin && !services.plugin_metadata.empty()) {
    std::vector<std::string> rest;
    for (const auto& k : keys) {
      // Only keys for which no tag came back are sent on, and the plug-in service is skipped when
      // none remain.
      if (found.tags.find(*util::Uuid::parse(k)) == nullptr) rest.push_back(k);
    }
    // A failure of the second service also discards what the first one answered, so the cache only
    // ever holds results from complete rounds.
    if (!rest.empty() && ask(services.plugin_metadata, rest, found) == Asked::failed) return read_cache(file);
  }
  log.debug("Found online metadata for key(s) {}.", joined(found));
  // Reached only when every asked service answered, so the cache is overwritten only with a
  // complete result.
  write_cache(file, found);
  return found;
}

namespace {
// A function-local static, so configure, get and the scoped override all share one setting object.
util::ProcessSetting<MetadataServices>& metadata_services() {
  static util::ProcessSetting<MetadataServices> setting;
  return setting;
}
}  // namespace

void configure_metadata_services(const MetadataServices& services) { metadata_services().set(services); }

MetadataServices configured_metadata_services() { return metadata_services().get(); }

ScopedMetadataServices::ScopedMetadataServices(const MetadataServices& services)
    : scope_(metadata_services(), services) {}

}  // namespace revoziz::user_platform
