// The program nodes of a KPK manifest and how they become plan items: the `cpu` split into
// ordinal ranges, branches merged with each alternative, and one parser per node class.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "revoziz/flashing/plan/items.hpp"
#include "revoziz/util/doc/value.hpp"

namespace revoziz::flashing::plan {

enum class ManifestNodeType {
  Branch = 1,
  ProductFamily = 2,
  FrameworkVersion = 3,
  OfferMainMCUFW = 4,
  OfferMCUFW = 5,
  OfferSettings = 6,
  OfferAssets = 7,
};

std::string_view name(ManifestNodeType type) noexcept;
// The kind of a node's "__class__"; none for a class name the program does not know.
std::optional<ManifestNodeType> manifest_class_to_type(std::string_view class_name) noexcept;
// The payload of an offer kind; none for the checks and the branch.
std::optional<PayloadType> manifest_node_to_payload_type(ManifestNodeType type) noexcept;

struct ProgramItems {
  std::vector<FrameworkVersionCheck> frameworks;
  std::vector<ProductFamilyCheck> products;
  std::vector<Offer> offers;
};

// Interprets every node in order into `out`. Offers name members below the archive's
// "software" folder; a settings offer reads its member for its digests, once per member.
// InvalidFileError for a node without class (or with an empty one), of an unknown class or of
// a bad shape, and for a program whose copies, entries or decoded bytes exceed one plan's
// budget (the message names the archive); ProductCodeError and ProjectVersionCodeError from
// the parsers as they are.
void interpret_program(const util::doc::Array& program, const std::filesystem::path& archive,
                       ProgramItems& out);

}  // namespace revoziz::flashing::plan
