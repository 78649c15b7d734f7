// Plug-in support of the simulated MCUs: QueryPluginSupport answers the area's stored reply.
#include "tools/devsim/mcu.hpp"

namespace devsim {

void McuSide::install_plugin_support() {
  device_.on(0x031E, [this](Device&, const McuProfile& mcu, const Frame& f) -> std::optional<Reply> {
    std::lock_guard guard(mutex_);
    const auto& areas = mcus_[mcu.address].plugin_support;
    const auto it = areas.find(f.payload.empty() ? 0 : f.payload[0]);
    if (it == areas.end()) return Reply::nok();
    return Reply::ok(0x031E, it->second);
  });
}

}  // namespace devsim
