// Profiles and plans built in code for the bid, evaluation and tier tests.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "revoziz/flashing/plan/file_plan.hpp"

namespace revoziz::testing {

namespace fl = flashing;

// A ZV_TX device whose main MCU is 1; `mcus` gives each MCU's firmware (empty text: no entry).
inline fl::profile::Profile device(const std::vector<std::pair<int, std::string>>& firmware) {
  fl::profile::Profile p;
  p.product_family = id::ProductFamily::ZV_TX;
  p.device_id = 1234;
  p.mcu_ordinal_main = 1;
  for (const auto& [mcu, code] : firmware) {
    p.kvid.insert_or_assign(mcu, {});
    if (!code.empty()) {
      p.kvid.find(mcu)->insert_or_assign(fl::PayloadType::FIRMWARE, id::KVID::from_str(code));
    }
    p.answered.insert(mcu);
  }
  return p;
}

inline void hold(fl::profile::Profile& p, int mcu, fl::PayloadType type, const std::string& code) {
  p.kvid.find(mcu)->insert_or_assign(type, id::KVID::from_str(code));
}

inline void report_digest(fl::profile::Profile& p, int mcu, fl::InterpretiveCompatType kind,
                          const std::string& digest) {
  if (!p.compatibility.contains(mcu)) p.compatibility.insert_or_assign(mcu, {});
  p.compatibility.find(mcu)->insert_or_assign(kind, {digest});
}

// An offer of the file, allowed for its own project.
inline fl::plan::Offer offer(const std::string& file, fl::PayloadType type = fl::PayloadType::FIRMWARE,
                             std::optional<std::int64_t> min = std::nullopt,
                             std::optional<std::int64_t> max = std::nullopt) {
  fl::plan::Offer o;
  o.payload_type = type;
  o.path = "software/" + file;
  o.mcu_ordinal_min = min;
  o.mcu_ordinal_max = max;
  try {
    o.kvid_allowlist.emplace_back(id::KVID::from_path(file).project(), id::KVVersion(0));
  } catch (const ProjectVersionCodeError&) {
    // settings files carry no code
  }
  return o;
}

// A plan of these offers that passes the framework and product checks of any device.
inline std::shared_ptr<fl::plan::FilePlan> plan(std::vector<fl::plan::Offer> offers,
                                                std::string name = "SW0650-50v05.kpk",
                                                util::DateTime date = {}) {
  auto p = std::make_shared<fl::plan::FilePlan>();
  p->path = name;
  p->datetime = date;
  p->framework_allowlist.emplace_back(1);
  p->product_allowlist = fl::plan::blanket_product_list();
  p->offers = std::move(offers);
  return p;
}

}  // namespace revoziz::testing
