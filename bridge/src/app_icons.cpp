#include "app_icons.hpp"

#include "bridge.hpp"
#include "common/base64.hpp"
#include "common/text.hpp"
#include "constants.hpp"
#include "failure.hpp"
#include "input_checks.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <memory>
#include <set>
#include <system_error>
#include <unordered_set>

namespace calvorinth::bridge {
namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
namespace {

constexpr std::string_view kIconProgramFile = "vendor/phone-icons-v3.jar";
constexpr std::string_view kIconClass = "PhoneIcons";
constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";
constexpr std::string_view kDataUrlPrefix = "data:image/png;base64,";

constexpr std::size_t kMaxIconText = 100'000;   // Base64 of a 96x96 PNG is far smaller
// A run of the icon program prints an icon line for each package it was asked about.
constexpr std::size_t kIconProgramOutputLimit = 32u << 20;
constexpr std::size_t kMaxErrorText = 100;
constexpr std::size_t kMaxApkPath = 600;
constexpr std::size_t kMaxApkPaths = 8;          // base APK and splits worth reading
constexpr std::size_t kMaxOutputLines = 10'000;  // read of the icon program's or `pm path`'s output
constexpr std::size_t kApkBatch = 6;             // packages per program start in APK mode
constexpr std::size_t kPathQueriesAtOnce = 2;

constexpr auto kPushTimeout = 10s;
constexpr auto kProgramTimeout = 12s;
constexpr auto kPathQueryTimeout = 3s;
constexpr auto kPathQueriesTimeout = 10s;
constexpr auto kBatchTimeout = 6s;
constexpr auto kApkRouteTimeout = 22s;

// The first `count` code points of valid UTF-8 text.
std::string_view first_code_points(std::string_view text, std::size_t count) {
    std::size_t pos = 0;
    for (std::size_t seen = 0; pos < text.size() && seen < count; ++seen) {
        ++pos;
        while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
    }
    return text.substr(0, pos);
}

// At most `most` parts: the phone's output is split without the parts outgrowing it.
std::vector<std::string_view> split(std::string_view text, char separator, std::size_t most = kMaxOutputLines) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (parts.size() < most) {
        const std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
    return parts;
}

bool is_path_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::string_view("_./~+=@-").find(c) != std::string_view::npos;
}

bool acceptable_apk_path(std::string_view path) {
    static constexpr std::string_view kRoots[] = {"data/app", "system", "system_ext", "product", "vendor",
                                                  "odm",      "oem",    "apex",       "mnt/expand"};
    if (path.size() > kMaxApkPath || !path.starts_with('/') || !path.ends_with(".apk")) return false;
    bool rooted = false;
    for (std::string_view root : kRoots) {
        const std::string_view rest = path.substr(1);
        if (rest.starts_with(root) && rest.size() > root.size() + 1 && rest[root.size()] == '/' &&
            std::all_of(rest.begin() + long(root.size()) + 1, rest.end(), is_path_char)) {
            rooted = true;
            break;
        }
    }
    if (!rooted) return false;
    for (std::string_view segment : split(path, '/'))
        if (segment == "..") return false;
    return true;
}

// The icon program's output, or the kind of its failure (a cancellation passes through).
struct ProgramRun {
    std::string output;
    std::string failed;
};

asio::awaitable<ProgramRun> run_icon_program(Bridge& bridge, const std::vector<std::string>& command,
                                             std::chrono::milliseconds timeout) {
    ProgramRun run;
    try {
        run.output = co_await bridge.adb().run(command, timeout, std::nullopt, kIconProgramOutputLimit);
    } catch (const UserFailure& failure) {
        run.failed = failure.kind();
    } catch (const boost::system::system_error& failure) {
        if (failure.code() == asio::error::operation_aborted) throw;
        run.failed = "OSError";
    } catch (const std::system_error&) {
        run.failed = "OSError";
    }
    co_return run;
}

bool missing_icon(const Bridge& bridge, const std::string& phone, const std::string& package) {
    return !bridge.icon_cache.contains({phone, package});
}

std::vector<std::string> icon_command(const std::string& phone, const std::vector<std::string>& program_arguments) {
    std::vector<std::string> args = arguments("-s", phone, "shell",
                                              "CLASSPATH=" + std::string(kIconProgramPath) + ":" + std::string(kServerOnPhone),
                                              "app_process", "/", kIconClass);
    args.insert(args.end(), program_arguments.begin(), program_arguments.end());
    return args;
}

struct Resolved {
    std::string package;
    std::vector<std::string> paths;
};

// Pulls packages off the shared list and resolves their APK paths with `pm path`, one at a time.
// A failed or empty query is skipped; cancellation ends the worker.
asio::awaitable<void> path_worker(const Bridge& bridge, std::string phone,
                                  std::shared_ptr<std::vector<std::string>> queue,
                                  std::shared_ptr<std::vector<Resolved>> resolved) {
    while (!queue->empty()) {
        const std::string package = queue->front();
        queue->erase(queue->begin());
        std::string output;
        try {
            output = co_await bridge.adb().run(arguments("-s", phone, "shell", "pm", "path", package), kPathQueryTimeout);
        } catch (const UserFailure&) {
            continue;
        } catch (const boost::system::system_error& failure) {
            if (failure.code() == asio::error::operation_aborted) throw;
            continue;
        } catch (const std::system_error&) {
            continue;
        }
        std::vector<std::string> paths = installed_apk_paths(output);
        if (!paths.empty()) resolved->push_back(Resolved{package, std::move(paths)});
    }
}

asio::awaitable<void> resolve_all(const Bridge& bridge, std::string phone,
                                  std::shared_ptr<std::vector<std::string>> queue,
                                  std::shared_ptr<std::vector<Resolved>> resolved) {
    static_assert(kPathQueriesAtOnce == 2);
    co_await (path_worker(bridge, phone, queue, resolved) && path_worker(bridge, phone, queue, resolved));
}

// Resolves what it can within the time limit; what is still open then is dropped.
asio::awaitable<std::vector<Resolved>> resolve_apk_paths(const Bridge& bridge, const std::string& phone,
                                                         const std::vector<std::string>& packages) {
    auto queue = std::make_shared<std::vector<std::string>>(packages);
    auto resolved = std::make_shared<std::vector<Resolved>>();
    asio::steady_timer limit(co_await asio::this_coro::executor, kPathQueriesTimeout);
    co_await (resolve_all(bridge, phone, queue, resolved) || limit.async_wait(asio::use_awaitable));
    co_return std::move(*resolved);
}

asio::awaitable<void> apk_batches(Bridge& bridge, std::string phone, std::vector<std::string> packages) {
    const std::vector<Resolved> resolved = co_await resolve_apk_paths(bridge, phone, packages);
    for (std::size_t first = 0; first < resolved.size(); first += kApkBatch) {
        std::vector<std::string> batch;
        std::vector<std::string> program_arguments;
        for (std::size_t i = first; i < std::min(resolved.size(), first + kApkBatch); ++i) {
            batch.push_back(resolved[i].package);
            program_arguments.push_back("--apk");
            program_arguments.push_back(resolved[i].package);
            program_arguments.insert(program_arguments.end(), resolved[i].paths.begin(), resolved[i].paths.end());
        }
        const std::vector<std::string> command = icon_command(phone, program_arguments);
        const ProgramRun run = co_await run_icon_program(bridge, command, kBatchTimeout);
        const std::string& output = run.output;
        const std::string& failed = run.failed;
        if (!failed.empty()) {
            bridge.icon_errors["apkFallback"] = failed;
            continue;
        }
        accept_icons(output, batch, phone, bridge.icon_cache, bridge.icon_errors);
        for (const auto& package : batch)
            if (!missing_icon(bridge, phone, package)) ++bridge.apk_fallbacks;
    }
}

// Packages the direct way left without an icon, read from their installed APK files.
asio::awaitable<void> apk_icon_fallback(Bridge& bridge, const std::string& phone, const std::vector<std::string>& packages) {
    asio::steady_timer limit(co_await asio::this_coro::executor, kApkRouteTimeout);
    auto outcome = co_await (apk_batches(bridge, phone, packages) || limit.async_wait(asio::use_awaitable));
    if (outcome.index() == 1) bridge.icon_errors["apkFallback"] = "Timeout";
}

asio::awaitable<void> icon_job(Bridge& bridge, const std::vector<std::string>& requested) {
    std::vector<std::string> missing;
    for (const auto& package : requested)
        if (missing_icon(bridge, bridge.serial, package) &&
            std::find(missing.begin(), missing.end(), package) == missing.end())
            missing.push_back(package);
    if (missing.empty()) co_return;

    co_await bridge.ensure_server();
    const std::string phone = bridge.serial;
    if (!bridge.icons_pushed.contains(phone)) {
        const std::string local = (bridge.config().root / std::string(kIconProgramFile)).string();
        co_await bridge.adb().run(arguments("-s", phone, "push", local, kIconProgramPath), kPushTimeout);
        bridge.icons_pushed.insert(phone);
    }

    const std::vector<std::string> command = icon_command(phone, missing);
    const ProgramRun run = co_await run_icon_program(bridge, command, kProgramTimeout);
    const std::string& output = run.output;
    const std::string& failed = run.failed;
    if (failed.empty())
        accept_icons(output, missing, phone, bridge.icon_cache, bridge.icon_errors);
    else
        bridge.icon_errors["helper"] = failed;

    std::vector<std::string> still_missing;
    for (const auto& package : missing)
        if (missing_icon(bridge, phone, package)) still_missing.push_back(package);
    if (!still_missing.empty()) co_await apk_icon_fallback(bridge, phone, still_missing);
}

asio::awaitable<Response> icons(RequestContext& context) {
    Bridge& bridge = context.bridge;
    const json::object body = context.json_body();
    const json::value* listed = body.if_contains("packages");
    if (!listed || !listed->is_array() || listed->get_array().size() > kIconsPerRequest)
        throw UserFailure(std::string(kTooManyIcons));
    std::vector<std::string> requested;
    for (const json::value& entry : listed->get_array()) {
        if (!entry.is_string() || !is_package_name(entry.get_string()))
            throw UserFailure(std::string(kForeignIconPackage));
        requested.emplace_back(entry.get_string());
    }

    auto held = co_await bridge.operation.lock();
    // The app list decides, and it must be the selected phone's.
    const bool own_list = !bridge.serial.empty() && bridge.app_serial == bridge.serial;
    for (const auto& package : requested) {
        const bool listed_app = std::any_of(bridge.apps.begin(), bridge.apps.end(),
                                            [&](const AppEntry& app) { return app.package == package; });
        if (!own_list || !listed_app) throw UserFailure(std::string(kForeignIconPackage));
    }
    {
        auto job = co_await bridge.icon_lock.lock();
        co_await icon_job(bridge, requested);
    }
    json::object found;
    for (const auto& package : requested) {
        auto it = bridge.icon_cache.find({bridge.serial, package});
        if (it != bridge.icon_cache.end()) found[package] = it->second;
    }
    json::object reply;
    reply["icons"] = std::move(found);
    co_return json_reply(reply);
}

}  // namespace

void accept_icons(std::string_view output, const std::vector<std::string>& packages, const std::string& phone,
                  IconCache& cache, json::object& errors) {
    const auto wanted = [&](std::string_view package) {
        return std::find(packages.begin(), packages.end(), package) != packages.end();
    };
    for (std::string_view line : split(output, '\n')) {
        if (line.ends_with('\r')) line.remove_suffix(1);
        const std::vector<std::string_view> fields = split(line, '\t', 4);
        if (fields.size() != 3) continue;
        const std::string_view key = fields[1];
        const std::string_view value = fields[2];
        if (fields[0] == "PHONE_ICON_ERROR" && (wanted(key) || key == "context")) {
            errors[key] = first_code_points(value, kMaxErrorText);
        } else if (fields[0] == "PHONE_ICON" && wanted(key) && value.size() <= kMaxIconText) {
            const std::optional<std::string> png = base64_decode(value);
            if (!png || !png->starts_with(kPngSignature)) continue;
            cache[{phone, std::string(key)}] = std::string(kDataUrlPrefix) + std::string(value);
            errors.erase(key);
        }
    }
}

std::vector<std::string> installed_apk_paths(std::string_view output) {
    std::vector<std::string> paths;
    std::unordered_set<std::string_view> seen;
    for (std::string_view line : split(output, '\n')) {
        if (!line.starts_with("package:")) continue;
        const std::string_view path = trim(line.substr(8));
        if (!acceptable_apk_path(path) || !seen.insert(path).second) continue;
        paths.emplace_back(path);
    }
    // The base APK carries the manifest that names the icon: it comes first and is never cut.
    std::stable_partition(paths.begin(), paths.end(), [](const std::string& path) { return path.ends_with("/base.apk"); });
    if (paths.size() > kMaxApkPaths) paths.resize(kMaxApkPaths);
    return paths;
}

void add_icon_routes(Router& router) { router.add(http::verb::post, "/api/icons", icons); }

}  // namespace calvorinth::bridge
