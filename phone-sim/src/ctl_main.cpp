// phone-sim-ctl: inspect the simulated phones and inject faults (see phone-sim/README.md).

#include "client.hpp"
#include "ipc.hpp"

#include <boost/json.hpp>

#include <cstdio>
#include <string>
#include <vector>

using namespace calvorinth::phonesim;
namespace json = boost::json;

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    const std::string home = sim_home();
    int fd = connect_daemon(home, "", false);
    if (fd < 0) {
        std::fprintf(stderr, "phone-sim-ctl: no simulator daemon runs for %s (run any adb command first)\n", home.c_str());
        return 1;
    }
    json::array a;
    for (const auto& s : args) a.emplace_back(s);
    FdOutput out(1, 2);
    return exchange(fd, json::object{{"kind", "ctl"}, {"args", a}}, out, 1);
}
