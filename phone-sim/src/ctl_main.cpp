// phone-sim-ctl: inspect the simulated phones and inject faults (see phone-sim/README.md).

#include "client.hpp"
#include "ipc.hpp"
#include "qr_scan.hpp"

#include <boost/json.hpp>

#include <cstdio>
#include <string>
#include <vector>

using namespace calvorinth::phonesim;
namespace json = boost::json;

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // The phone's camera looks at the picture here; the daemon learns only what it read.
    if (args.size() >= 2 && args[0] == "scan-qr") {
        try {
            args[1] = scan_qr_image(args[1]);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "phone-sim-ctl: scan-qr: %s\n", e.what());
            return 2;
        }
    }
    const std::string home = sim_home();
    // Like adb, start the daemon when none runs: the simulator's adb sits beside this program.
    std::string self = self_executable();
    std::string adb = self.substr(0, self.rfind('/') + 1) + "adb";
    int fd = connect_daemon(home, adb, true);
    if (fd < 0) return 1;
    json::array a;
    for (const auto& s : args) a.emplace_back(s);
    FdOutput out(1, 2);
    return exchange(fd, json::object{{"kind", "ctl"}, {"args", a}}, out, 1);
}
