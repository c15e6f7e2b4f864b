// phone-sim-ctl: inspect the simulated phones and inject faults (see phone-sim/README.md).

#include "adbd.hpp"
#include "client.hpp"
#include "ipc.hpp"
#include "qr_scan.hpp"

#include <boost/json.hpp>

#include <optional>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace calvorinth::phonesim;
namespace json = boost::json;

namespace {

json::array to_json(const std::vector<std::string>& args) {
    json::array a;
    for (const auto& s : args) a.emplace_back(s);
    return a;
}

// One request to the daemon, its standard output collected; nothing when it fails.
std::optional<std::string> ask(const std::string& home, const std::string& adb, const std::vector<std::string>& args) {
    int fd = connect_daemon(home, adb, true);
    if (fd < 0) return std::nullopt;
    StringOutput out;
    int status = exchange(fd, json::object{{"kind", "ctl"}, {"args", to_json(args)}}, out, 1);
    if (status != 0) {
        std::fputs(out.stderr_text.c_str(), stderr);
        return std::nullopt;
    }
    return out.stdout_text;
}

// `adbd HOST:PORT [SERIAL]`: the phone (by default the first) reachable by Google's adb client.
int run_adbd_command(const std::string& home, const std::string& adb, const std::vector<std::string>& args) {
    const auto colon = args.size() >= 2 ? args[1].rfind(':') : std::string::npos;
    const int port = colon == std::string::npos ? 0 : std::atoi(args[1].c_str() + colon + 1);
    if (args.size() > 3 || colon == std::string::npos || port <= 0 || port > 65535) {
        std::fputs("usage: phone-sim-ctl adbd HOST:PORT [SERIAL]\n", stderr);
        return 2;
    }
    auto dump = ask(home, adb, {"dump"});
    if (!dump) return 1;
    const json::value state = json::parse(*dump);
    const json::object* phone = nullptr;
    for (const auto& entry : state.at("phones").as_array()) {
        if (args.size() < 3 || entry.at("serial").as_string() == args[2]) {
            phone = &entry.as_object();
            break;
        }
    }
    if (!phone) {
        std::fprintf(stderr, "phone-sim-ctl: adbd: no phone %s\n", args.size() < 3 ? "" : args[2].c_str());
        return 2;
    }
    AdbdOptions options;
    options.host = args[1].substr(0, colon);
    options.port = std::uint16_t(port);
    options.serial = std::string(phone->at("serial").as_string());
    options.adb = adb;
    options.state = [home, adb, serial = options.serial] { return ask(home, adb, {"state", serial}); };
    const json::object& config = phone->at("config").as_object();
    auto text = [&](const char* key) { return std::string(config.at(key).as_string()); };
    options.banner = device_banner(text("product"), text("model"), text("device"));
    return run_adbd(options);
}

}  // namespace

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
    if (!args.empty() && args[0] == "adbd") return run_adbd_command(home, adb, args);
    int fd = connect_daemon(home, adb, true);
    if (fd < 0) return 1;
    FdOutput out(1, 2);
    return exchange(fd, json::object{{"kind", "ctl"}, {"args", to_json(args)}}, out, 1);
}
