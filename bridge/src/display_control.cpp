// Live control of a session's virtual display: proving which display is the session's own,
// window-manager commands scoped to it, the orientation lock, resizing, rotation, hiding,
// settings changes, and noticing that the user has left the app with Back.
#include "bridge.hpp"
#include "common/text.hpp"
#include "display_parsers.hpp"
#include "display_sizing.hpp"
#include "failure.hpp"
#include "input_checks.hpp"
#include "input_encoder.hpp"
#include "logging.hpp"
#include "numbers.hpp"
#include "session.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>
#include <cmath>
#include <fstream>

namespace calvorinth::bridge {
namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kDisplayNotProved = "Tidak dapat memastikan layar virtual milik sesi ini.";
constexpr std::string_view kNoDisplayId = "HP tidak menyebut layar virtual sesi dalam 5 detik; aplikasi tidak dibuka.";
constexpr std::string_view kOrientationUnknown = "Perangkat tidak menyediakan status orientasi yang dikenali.";
constexpr std::string_view kOrientationUnsupported =
    "Perangkat belum dapat mengunci landscape pada sesi ini. Layar tetap dimulai melebar; orientasi akhir "
    "mengikuti Android/aplikasi.";
constexpr std::string_view kSettingsRefused = "Pengaturan sesi tidak valid.";
constexpr int kDisplayIdTries = 50;
constexpr auto kDisplayIdPause = 100ms;
constexpr auto kWmTimeout = 4s;
constexpr std::size_t kWmFailureText = 400;
// The log's last 65,536 characters take at most four bytes each.
constexpr std::streamoff kLogTail = 4 * 65536;
constexpr std::array kExitProbeDelays = {600ms, 700ms, 1200ms};

asio::awaitable<void> pause(std::chrono::steady_clock::duration duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

std::string read_tail(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    const std::streamoff start = size > kLogTail ? size - kLogTail : 0;
    in.seekg(start);
    std::string text(static_cast<std::size_t>(size - start), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    // A cut in the middle of a character only affects text long before the last lines.
    return text;
}

bool refused_by_wm(std::string_view output) {
    const std::string lower = ascii_lower(output);
    for (std::string_view marker : {"error:", "exception", "unknown command", "not found", "permission denial"})
        if (lower.find(marker) != std::string::npos) return true;
    return false;
}

bool is_cancellation(const boost::system::system_error& failure) {
    return failure.code() == asio::error::operation_aborted;
}

std::string saving_level(const json::object& preferences) {
    if (const json::value* saving = preferences.if_contains("saving"); saving && saving->is_string())
        return std::string(saving->get_string());
    return "balanced";
}

json::value megabits(long bits_per_second) {
    if (bits_per_second % 1'000'000 == 0) return json::value(bits_per_second / 1'000'000);
    return json::value(static_cast<double>(bits_per_second) / 1'000'000);
}

}  // namespace

std::optional<int> Session::own_display_id() {
    if (!log_open || !process || process->exit_code()) return std::nullopt;
    return log_display_id(read_tail(log));
}

asio::awaitable<std::string> Session::wm(std::string command, std::vector<std::string> words) {
    if (!display_id || own_display_id() != display_id) throw UserFailure(std::string(kDisplayNotProved));
    const std::string display = std::to_string(*display_id);
    std::vector<std::string> args = arguments("-s", serial, "shell", "wm", command);
    if (command == "density") {
        args.insert(args.end(), words.begin(), words.end());
        args.insert(args.end(), {"-d", display});
    } else {
        args.insert(args.end(), {"-d", display});
        args.insert(args.end(), words.begin(), words.end());
    }
    const std::string output = co_await bridge_.adb().run(std::move(args), kWmTimeout);
    if (refused_by_wm(output)) throw UserFailure(std::string(last_code_points(output, kWmFailureText)), "WmError");
    co_return std::string(trim(output));
}

asio::awaitable<void> Session::learn_display_id() {
    auto self = shared_from_this();
    for (int attempt = 0; attempt < kDisplayIdTries && !display_id; ++attempt) {
        if (attempt > 0) co_await pause(kDisplayIdPause);
        if (process && process->exit_code()) throw server_ended();
        display_id = own_display_id();
    }
    if (!display_id) throw UserFailure(std::string(kNoDisplayId), "DisplayError");
}

asio::awaitable<void> Session::configure_orientation() {
    auto self = shared_from_this();
    std::optional<std::string> failure_kind;
    try {
        if (!display_id) throw UserFailure(std::string(kNoDisplayId), "DisplayError");
        const auto ignoring = parse_ignore_orientation(co_await wm("get-ignore-orientation-request", arguments()), *display_id);
        const auto rotation = parse_user_rotation(co_await wm("user-rotation", arguments()));
        if (!ignoring || !rotation) throw UserFailure(std::string(kOrientationUnknown), "DisplayError");
        orientation_restore = OrientationRestore{*rotation, *ignoring};
        co_await wm("set-ignore-orientation-request", arguments("true"));
        co_await wm("user-rotation", arguments("lock", "0"));
        orientation_status = json::object{
            {"type", "orientation"},
            {"state", orientation},
            {"message", orientation == "window" ? std::string("Layar virtual mengikuti ukuran jendela.")
                                                : "Orientasi layar virtual diminta: " + orientation + "."}};
    } catch (const boost::system::system_error& failure) {
        if (is_cancellation(failure)) throw;
        failure_kind = "OSError";
    } catch (const UserFailure& failure) {
        failure_kind = failure.kind();
    } catch (const std::system_error&) {
        failure_kind = "OSError";
    }
    if (!failure_kind) co_return;
    log::info("Landscape unavailable for session " + id + ": " + *failure_kind);
    co_await restore_orientation();
    orientation_status =
        json::object{{"type", "orientation"}, {"state", "unsupported"}, {"message", kOrientationUnsupported}};
}

asio::awaitable<void> Session::restore_orientation() {
    auto self = shared_from_this();
    if (!orientation_restore) co_return;
    const OrientationRestore previous = *orientation_restore;
    orientation_restore.reset();
    std::vector<std::string> rotation_words;
    for (std::size_t at = 0; at < previous.user_rotation.size();) {
        const auto space = previous.user_rotation.find(' ', at);
        rotation_words.push_back(previous.user_rotation.substr(at, space - at));
        at = space == std::string::npos ? previous.user_rotation.size() : space + 1;
    }
    for (int step = 0; step < 2; ++step) {
        bool failed = false;
        try {
            if (step == 0) co_await wm("user-rotation", rotation_words);
            else co_await wm("set-ignore-orientation-request", arguments(previous.ignore_orientation_request ? "true" : "false"));
        } catch (const boost::system::system_error& failure) {
            if (is_cancellation(failure)) throw;
            failed = true;
        } catch (const std::exception&) {
            failed = true;
        }
        if (failed) log::info("Could not restore virtual display orientation for session " + id);
    }
}

asio::awaitable<void> Session::resize(const json::value& requested_width, const json::value& requested_height) {
    if (mirror()) co_return;
    const auto w = number(requested_width, 320, 3840);
    const auto h = number(requested_height, 320, 3840);
    co_await resize_to(std::to_string(w) + "x" + std::to_string(h));
}

asio::awaitable<void> Session::resize_to(std::string requested) {
    auto self = shared_from_this();
    if (mirror()) co_return;
    const std::string target = session_size(*this, requested);
    if (!control_writer) throw UserFailure(std::string(kControlNotReady));
    if (target != size) {
        const auto now = std::chrono::steady_clock::now();
        if (last_resize && now - *last_resize < kResizeInterval) {
            {
                json::object message_{{"type", "resizeSkipped"}, {"message", "Tunggu perubahan ukuran sebelumnya."}};
                co_await notify(std::move(message_));
            }
            co_return;
        }
        const DisplaySize next = virtual_size(target);
        if (visible) {
            co_await write_control(resize_display_message(next.width, next.height));
            // Frames at the old size go on until the phone's encoder restarts by itself.
            restart_awaited = now;
            effective_size = target;
        }
        size = target;
        last_resize = now;
    }
    const DisplaySize current = virtual_size(size);
    {
        json::object message_{{"type", "resized"},
                                 {"width", current.width},
                                 {"height", current.height},
                                 {"effectiveSize", effective_size},
                                 {"visible", visible},
                                 {"layoutPolicy", layout_policy}};
        co_await notify(std::move(message_));
    }
}

asio::awaitable<void> Session::rotate(const json::value& requested) {
    auto self = shared_from_this();
    if (mirror()) throw UserFailure("Orientasi mirroring mengikuti HP.");
    if (!requested.is_string() || (requested.get_string() != "portrait" && requested.get_string() != "landscape"))
        throw UserFailure("Orientasi rotasi tidak valid.");
    if (!control_writer) throw UserFailure(std::string(kControlNotReady));
    const std::string previous_orientation = orientation;
    const std::string previous_policy = layout_policy;
    if (!preferences.empty() && (layout_policy == "phone" || layout_policy == "desktop")) layout_policy = "adaptive";
    orientation = std::string(requested.get_string());
    last_resize.reset();
    try {
        co_await resize_to(size);
    } catch (...) {
        orientation = previous_orientation;
        layout_policy = previous_policy;
        throw;
    }
    orientation_status = json::object{{"type", "orientation"}, {"state", orientation}};
    if (!preferences.empty()) orientation_status["layoutPolicy"] = layout_policy;
    json::object message = orientation_status;
    message["rotated"] = true;
    co_await notify(std::move(message));
}

asio::awaitable<void> Session::set_visibility(const json::value& requested) {
    auto self = shared_from_this();
    if (!requested.is_bool()) throw UserFailure("Status tampilan tidak valid.");
    const std::string saving = saving_level(preferences);
    const bool now_visible = requested.get_bool() || (!preferences.empty() && saving == "off");
    if (now_visible == visible) co_return;
    visible = now_visible;
    if (mirror()) {
        waiting_key = true;
        config_sent = false;
        if (visible) co_await request_keyframe();
        co_return;
    }
    DisplaySize target = virtual_size(size);
    if (!visible && !preferences.empty() && saving != "light") {
        const double longer = std::max(target.width, target.height);
        const double limit = saving == "max" ? 640.0 : 960.0;
        const double scale = std::min(1.0, limit / longer);
        auto scaled = [scale](int side) {
            return std::max(320L, 2 * static_cast<long>(round_half_even(side * scale / 2)));
        };
        target = {static_cast<int>(scaled(target.width)), static_cast<int>(scaled(target.height))};
    } else if (!visible && preferences.empty()) {
        target = {640, 360};
    }
    effective_size = size_text(target);
    co_await write_control(resize_display_message(target.width, target.height));
    // The phone's encoder restarts by itself, with a key frame.
    restart_awaited = std::chrono::steady_clock::now();
    waiting_key = true;
    config_sent = false;
    {
        json::object message_{{"type", "adaptive"}, {"visible", visible}, {"width", target.width}, {"height", target.height}};
        co_await notify(std::move(message_));
    }
}

asio::awaitable<json::object> Session::apply_settings(const json::object& body) {
    auto self = shared_from_this();
    json::object merged = preferences;
    for (const auto& [key, value] : body) merged[key] = value;
    json::object validated = validate_preferences(merged);

    const json::value* requested_density = body.if_contains("density");
    const auto new_density = requested_density ? density_value(*requested_density) : std::optional<int>(density);
    if (!new_density) throw UserFailure(std::string(kDensityRefused));
    auto text_setting = [&](std::string_view key, const std::string& current, bool (*valid)(std::string_view)) {
        const json::value* value = body.if_contains(key);
        if (!value) return current;
        if (!value->is_string() || !valid(value->get_string())) throw UserFailure(std::string(kSettingsRefused));
        return std::string(value->get_string());
    };
    const std::string new_orientation = text_setting("orientation", orientation, is_orientation);
    const std::string new_policy = text_setting("layoutPolicy", layout_policy, is_layout_policy);
    const std::string new_codec = text_setting("audioCodec", audio_codec, is_audio_codec);
    std::string new_size = size;
    if (const json::value* value = body.if_contains("size")) {
        new_size = value->is_string() ? std::string(value->get_string()) : std::string();
        virtual_size(new_size);
    }

    json::array restart;
    auto number_of = [](const json::object& prefs, std::string_view key, double fallback) {
        const json::value* v = prefs.if_contains(key);
        return v && v->is_number() ? v->to_number<double>() : fallback;
    };
    const double running_audio = number_of(preferences, "audioBitrate", 128);
    if (number_of(validated, "fps", fps()) != fps()) restart.emplace_back("fps");
    // Compared as the server would be started: whole bits per second (4.1 Mb/s is 4099999).
    if (const json::value* v = validated.if_contains("videoBitrate");
        v && v->is_number() && bits_per_second(v->to_number<double>()) != bitrate())
        restart.emplace_back("videoBitrate");
    if (new_codec != audio_codec) restart.emplace_back("audioCodec");
    if (number_of(validated, "audioBitrate", 128) != running_audio) restart.emplace_back("audioBitrate");
    auto source_of = [](const json::object& prefs, const std::string& fallback) {
        const json::value* v = prefs.if_contains("sourceSize");
        return v && v->is_string() ? std::string(v->get_string()) : fallback;
    };
    const std::string old_source = source_of(preferences, size);
    if (mirror() && source_of(validated, new_size) != old_source) restart.emplace_back("mirrorResolution");

    auto held = co_await settings_lock.lock();
    const int old_density = density;
    const std::string old_orientation = orientation;
    const std::string old_policy = layout_policy;
    const json::object old_preferences = preferences;
    bool density_changed_on_phone = false;

    json::object next = validated;
    next["fps"] = fps();
    next["videoBitrate"] = megabits(bitrate());
    if (const json::value* old = preferences.if_contains("audioBitrate")) next["audioBitrate"] = *old;
    else next["audioBitrate"] = 128;
    if (mirror()) next["sourceSize"] = old_source;

    std::exception_ptr raised;
    try {
        const bool hidden = !visible;
        if (!mirror()) {
            if (*new_density != density) {
                co_await wm("density", arguments(std::to_string(*new_density)));
                density_changed_on_phone = true;
            }
            density = *new_density;
            orientation = new_orientation;
            layout_policy = new_policy;
        }
        preferences = next;
        if (!mirror()) {
            last_resize.reset();
            co_await resize_to(new_size);
        }
        if (hidden) {
            if (saving_level(preferences) == "off") {
                co_await set_visibility(json::value(true));
            } else {
                visible = true;
                co_await set_visibility(json::value(false));
            }
        }
    } catch (...) {
        raised = std::current_exception();
    }
    if (raised) {
        density = old_density;
        orientation = old_orientation;
        layout_policy = old_policy;
        preferences = old_preferences;
        if (density_changed_on_phone) {
            bool rolled_back = true;
            try {
                co_await wm("density", arguments(std::to_string(old_density)));
            } catch (...) {
                rolled_back = false;
            }
            if (!rolled_back) log::error("Failed to roll back session DPI");
        }
        try {
            std::rethrow_exception(raised);
        } catch (const ControlFailure&) {
            // The phone can no longer take input: the session ends as it does when the window's
            // own message meets a broken control socket, and the request says so.
            spawn_task(control_failed());
            throw UserFailure(std::string(kSessionFailed), "StreamError");
        }
    }
    co_return json::object{{"options", options_object(*this)}, {"restartRequired", restart}};
}

void Session::check_after_back() {
    if (mirror() || closed) return;
    if (exit_probe) exit_probe->cancel();
    // The cancelled probe still ends within the teardown: it stays among the session's tasks.
    if (exit_probe) tasks_.push_back(std::move(exit_probe));
    exit_probe = Task::spawn(bridge_.executor(), check_app_exit());
}

asio::awaitable<void> Session::check_app_exit() {
    auto self = shared_from_this();
    int away = 0;  // consecutive "home" or "empty" results
    for (auto delay : kExitProbeDelays) {
        co_await pause(delay);
        if (closed) co_return;
        const auto display = own_display_id();
        if (!display) {
            exit_state = "unknown";
            co_return;
        }
        std::string dump;
        bool dumped = true;
        try {
            dump = co_await bridge_.adb().run(arguments("-s", serial, "shell", "dumpsys", "activity", "activities"), 3s);
        } catch (const boost::system::system_error& failure) {
            if (is_cancellation(failure)) throw;
            dumped = false;
        } catch (const std::exception&) {
            dumped = false;
        }
        if (!dumped || closed || own_display_id() != display) {
            exit_state = "unknown";
            co_return;
        }
        exit_state = virtual_activity_state(dump, *display);
        // A dump that cannot be read is as uncertain as a failed one: the probe ends here.
        if (exit_state == "unknown") co_return;
        away = (exit_state == "home" || exit_state == "empty") ? away + 1 : 0;
        if (away == 2) {
            {
                json::object message_{{"type", "appExited"}, {"package", package}};
                co_await notify(std::move(message_));
            }
            exit_probe.reset();
            co_await close();
            co_return;
        }
    }
}

}  // namespace calvorinth::bridge
