// The phone icon program (class PhoneIcons), run with app_process: one PHONE_ICON line with a
// PNG per package, or a PHONE_ICON_ERROR line.

#include "app_process.hpp"
#include "png.hpp"

#include <regex>

namespace calvorinth::phonesim {

namespace {

bool package_like(const std::string& s) {
    static const std::regex pattern("[A-Za-z0-9_]+(\\.[A-Za-z0-9_]+)+");
    return std::regex_match(s, pattern);
}

}  // namespace

int run_phone_icons(State& state, const std::string& serial, const std::vector<std::string>& args, Output& out) {
    auto lock = state.lock();
    PhoneState* phone = state.phone(serial);
    if (!phone) return 1;
    std::string text;
    auto icon_line = [&](const std::string& package, const AppConfig& app) {
        text += "PHONE_ICON\t" + package + "\t" + base64(app_icon_png(app.label, app.color)) + "\n";
    };
    auto error_line = [&](const std::string& key, const std::string& message) {
        text += "PHONE_ICON_ERROR\t" + key + "\t" + message.substr(0, 180) + "\n";
    };
    if (!args.empty() && args[0] == "--apk") {
        // Groups of: --apk PACKAGE PATH...
        std::size_t i = 0;
        while (i < args.size()) {
            if (args[i] != "--apk") { ++i; continue; }
            std::string package = i + 1 < args.size() ? args[i + 1] : "";
            std::vector<std::string> paths;
            i += 2;
            while (i < args.size() && args[i] != "--apk") paths.push_back(args[i++]);
            if (!package_like(package)) continue;
            const Installed* owner = nullptr;
            for (const auto& path : paths)
                for (const auto& [name, inst] : phone->packages)
                    for (const auto& p : inst.apk_paths)
                        if (p == path && !owner) owner = &inst;
            if (!owner) error_line(package, "IllegalStateException: No APK assets");
            else if (!owner->app.icon) error_line(package, "IllegalStateException: No application icon");
            else icon_line(package, owner->app);
        }
    } else {
        bool old_android = phone->config.sdk <= 30;
        for (const auto& package : args) {
            if (!package_like(package)) continue;
            if (old_android) {
                error_line(package, "IllegalStateException: Use installed APK resources on Android 11");
                continue;
            }
            auto it = phone->packages.find(package);
            if (it == phone->packages.end())
                error_line(package, "NameNotFoundException: " + package);
            else if (!it->second.app.icon)
                error_line(package, "IllegalStateException: No application icon");
            else
                icon_line(package, it->second.app);
        }
    }
    lock.unlock();
    out.out(text);
    return 0;
}

}  // namespace calvorinth::phonesim
