// The logger names of every module. Modules name their logger from this list, so that all of
// them exist before the command line is parsed.
#pragma once

#include <array>
#include <string_view>

#include "revoziz/util/logging/logger.hpp"

namespace revoziz::util::logging {

inline constexpr std::array MODULE_LOGGERS = {
    std::string_view{"revoziz"},
    std::string_view{"revoziz.exceptions"},
    std::string_view{"revoziz.fw.data.type"},
    std::string_view{"revoziz.fw.package"},
    std::string_view{"revoziz.fw.manifest"},
    std::string_view{"revoziz.fw.data.schema"},
    std::string_view{"revoziz.fw.data.references"},
    std::string_view{"revoziz.comm.serialdriver"},
    std::string_view{"revoziz.comm.tibus"},
    std::string_view{"revoziz.comm.scan"},
    std::string_view{"revoziz.user_platform.resources"},
    std::string_view{"revoziz.comm.nurvbus.messenger"},
    std::string_view{"revoziz.comm.nurvbus.retry"},
    std::string_view{"revoziz.comm.nurvbus.state"},
    std::string_view{"revoziz.comm.nurvbus.session"},
    std::string_view{"revoziz.comm.nurvbus.communicator"},
    std::string_view{"revoziz.datamodel"},
    std::string_view{"revoziz.net.auth.legacy"},
    std::string_view{"revoziz.net.auth.oidc"},
    std::string_view{"revoziz.net.auth.sign_in"},
    std::string_view{"revoziz.net.auth.cache"},
    std::string_view{"revoziz.net.auth.secrets"},
    std::string_view{"revoziz.datamodel.doc"},
    std::string_view{"revoziz.datamodel.hwmodel"},
    std::string_view{"revoziz.datamodel.settings_v2"},
    std::string_view{"revoziz.flashing.bid"},
    std::string_view{"revoziz.flashing.event"},
    std::string_view{"revoziz.flashing.plan"},
    std::string_view{"revoziz.flashing.procedure"},
    std::string_view{"revoziz.flashing.procedure.blob"},
    std::string_view{"revoziz.flashing.procedure.cc2538"},
    std::string_view{"revoziz.flashing.procedure.esp32"},
    std::string_view{"revoziz.flashing.procedure.gd32"},
    std::string_view{"revoziz.flashing.procedure.ioboard"},
    std::string_view{"revoziz.flashing.profile"},
    std::string_view{"revoziz.flashing.run"},
    std::string_view{"revoziz.flashing.schedule"},
    std::string_view{"revoziz.flashing.tiers"},
    std::string_view{"revoziz.devset.blocklists"},
    std::string_view{"revoziz.fw.data.codec"},
    std::string_view{"revoziz.fw.data.epath"},
    std::string_view{"revoziz.fw.data.layout"},
    std::string_view{"revoziz.net.update"},
    std::string_view{"revoziz.ui"},
    std::string_view{"revoziz.user_platform.dynamic"},
    std::string_view{"revoziz.user_platform.files"},
    std::string_view{"belvik"},
    std::string_view{"belvik.app"},
    std::string_view{"belvik.app.eula"},
    std::string_view{"belvik.update"},
    std::string_view{"belvik.window"},
    std::string_view{"belvik.window.states"},
    std::string_view{"belvik.workers.main"},
    std::string_view{"belvik.workers.conn"},
    std::string_view{"belvik.workers.login"},
};

// A module's logger name, checked at compile time against MODULE_LOGGERS: a module cannot log
// under a name that the verbosity option would not know before it parses.
class ModuleLoggerName {
 public:
  consteval ModuleLoggerName(const char* name) : name_(name) {  // implicit on purpose
    bool listed = false;
    for (std::string_view known : MODULE_LOGGERS) listed = listed || known == name_;
    if (!listed) throw "logger name missing from MODULE_LOGGERS";
  }
  constexpr std::string_view name() const { return name_; }

 private:
  std::string_view name_;
};

// The logger of a module of the library or the program.
inline Logger& module_logger(ModuleLoggerName name) { return get_logger(name.name()); }

}  // namespace revoziz::util::logging
