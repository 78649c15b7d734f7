// The logger names of every module. Modules name their logger from this list, so that all of
// them exist before the command line is parsed.
#pragma once

#include <array>
#include <string_view>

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
    std::string_view{"belvik"},
    std::string_view{"belvik.workers.main"},
    std::string_view{"belvik.workers.conn"},
    std::string_view{"belvik.workers.login"},
};

}  // namespace revoziz::util::logging
