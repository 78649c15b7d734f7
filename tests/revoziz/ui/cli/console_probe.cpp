// A program with the desktop program's options that sets up console logging, then lets the
// port scanner log: an INFO line for a port that is no terminal and a WARNING for a probe that
// fails on a simulated device. Prints the arguments it did not define, one per line.
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "revoziz/comm/scan.hpp"
#include "revoziz/ui/cli/console.hpp"
#include "revoziz/ui/cli/parsers.hpp"
#include "revoziz/ui/cli/util.hpp"
#include "revoziz/util/logging/logger.hpp"
#include "tools/devsim/device.hpp"

using namespace revoziz;

int main(int argc, char** argv) {
  return ui::cli::run_main([&] {
    auto parser = ui::cli::make_composite_parser(
        "Belvik", "A test program with the shared options.",
        {ui::cli::make_verbosity_parser(), ui::cli::make_version_parser("04"),
         ui::cli::make_tuf_parser()});
    bool advanced = false;
    std::string file;
    parser->app().add_flag("--advanced", advanced, "show any experimental advanced features");
    parser->app().add_option("-f,--file", file, "preselect a KPK or other source of data")
        ->type_name("PATH");
    const auto& args = parser->parse(std::vector<std::string>(argv + 1, argv + argc));
    ui::cli::configure_logging(args);

    devsim::Device device(devsim::Profile::single());
    device.start();
    comm::ScanOptions options;
    options.lister = std::make_shared<comm::FixedPortLister>(std::vector<comm::PortInfo>{});
    options.probe = [](const std::shared_ptr<comm::SerialDriver>&,
                       bool) -> std::optional<comm::ConnInfo> {
      throw std::runtime_error("probe refused");
    };
    comm::scan_selected_ports({"/dev/null", device.path()}, options);

    for (const auto& extra : args.unknown) std::printf("unknown: %s\n", extra.c_str());
    return 0;
  });
}
