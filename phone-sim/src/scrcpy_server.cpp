#include "scrcpy_server.hpp"

#include "app_process.hpp"
#include "audio.hpp"
#include "control_msg.hpp"
#include "h264_encoder.hpp"
#include "key_map.hpp"
#include "net.hpp"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace calvorinth::phonesim {

namespace json = boost::json;
using Clock = std::chrono::steady_clock;

namespace {

// Milliseconds since the epoch, to the microsecond: comparable with a browser's clock.
std::string epoch_ms(std::chrono::system_clock::time_point at) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()).count();
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%03lld", static_cast<long long>(us / 1000), static_cast<long long>(us % 1000));
    return text;
}

constexpr std::uint64_t kConfigFlag = 1ull << 62;
constexpr std::uint64_t kKeyFlag = 1ull << 61;
constexpr std::uint32_t kCodecH264 = 0x68323634;  // "h264"
constexpr std::uint32_t kCodecOpus = 0x6f707573;  // "opus"
constexpr std::uint32_t kCodecRaw = 0x00726177;   // "\0raw"
constexpr auto kActiveWindow = std::chrono::milliseconds(1500);
constexpr std::size_t kMaxControlsKept = 10000;
// RESIZE_DISPLAY takes effect once no other came for this long.
constexpr auto kResizeDebounce = std::chrono::milliseconds(300);
// How long START_APP waits for the display to be known.
constexpr auto kStartAppDisplayWait = std::chrono::seconds(1);

// Android key codes the screens react to.
constexpr int kKeyHome = 3, kKeyBack = 4, kKeyEnter = 66, kKeyDel = 67, kKeySpace = 62;

std::size_t utf8_length(const std::string& s) {
    std::size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

std::string clock_text() {
    auto now = std::chrono::system_clock::now();
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    auto tenths = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() / 100 % 10;
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d.%lld", tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<long long>(tenths));
    return buffer;
}

// Pads an Annex-B packet to `size` bytes with a filler-data NAL unit (type 12).
void pad_with_filler(std::string& data, std::size_t size) {
    if (data.size() + 6 > size) return;
    std::size_t fill = size - data.size() - 5;  // start code (4) + NAL header (1) + ... + trailing 0x80
    data.append("\x00\x00\x00\x01\x0c", 5);
    data.append(fill - 1, '\xff');
    data.push_back('\x80');
}

}  // namespace

std::string app_list_message(const PhoneState& phone) {
    std::vector<const AppConfig*> apps;
    for (const auto& [name, inst] : phone.packages)
        if (inst.app.launchable) apps.push_back(&inst.app);
    std::sort(apps.begin(), apps.end(), [](const AppConfig* a, const AppConfig* b) {
        if (a->system != b->system) return a->system;
        if (a->label != b->label) return a->label < b->label;
        return a->package < b->package;
    });
    std::string text = "List of apps:";
    for (const auto* app : apps) {
        text += "\n ";
        text += app->system ? '*' : '-';
        text += " " + app->label;
        std::size_t length = utf8_length(app->label);
        if (length < 30) text += std::string(30 - length, ' ');
        else text += "\n   " + std::string(30, ' ');
        text += " " + app->package;
    }
    return text;
}

ServerSession::ServerSession(State& state, std::string serial, ServerOptions options, Output& out)
    : state_(state), serial_(std::move(serial)), options_(std::move(options)), out_(out) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%08x", options_.scid);
    scid_text_ = buffer;
}

ServerSession::~ServerSession() {
    for (int fd : sockets_) ::close(fd);
    for (int fd : pending_) ::close(fd);
}

void ServerSession::info(const std::string& m) { out_.out("[server] INFO: " + m + "\n"); }
void ServerSession::warn(const std::string& m) { out_.err("[server] WARN: " + m + "\n"); }
void ServerSession::error(const std::string& m) { out_.err("[server] ERROR: " + m + "\n"); }

bool ServerSession::offer(int fd) {
    std::lock_guard lock(mutex_);
    if (!accepting_ || stop_) return false;
    pending_.push_back(fd);
    wake_.notify_all();
    return true;
}

void ServerSession::terminate() {
    std::lock_guard lock(mutex_);
    stop_ = true;
    for (int fd : sockets_) ::shutdown(fd, SHUT_RDWR);
    wake_.notify_all();
}

bool ServerSession::wait_for_sockets() {
    std::size_t needed = (options_.video ? 1 : 0) + (options_.audio ? 1 : 0) + (options_.control ? 1 : 0);
    while (sockets_.size() < needed) {
        int fd = -1;
        {
            std::unique_lock lock(mutex_);
            wake_.wait_for(lock, std::chrono::milliseconds(100), [&] { return !pending_.empty() || stop_; });
            if (stop_) return false;
            if (!pending_.empty()) {
                fd = pending_.front();
                pending_.pop_front();
                sockets_.push_back(fd);
            }
        }
        if (fd < 0) {
            if (out_.cancelled() || lost()) return false;
            continue;
        }
        // The forward tunnel cannot tell a listening server from none, so the first socket
        // gets one byte to prove the server is there.
        if (sockets_.size() == 1 && options_.tunnel_forward && options_.send_dummy_byte) {
            const HandshakeFaults h = handshake_faults();
            if (h.byte_delay_ms > 0 && !pause_for(std::chrono::milliseconds(h.byte_delay_ms))) return false;
            char byte = static_cast<char>(h.byte);
            if (!write_all(fd, &byte, 1)) return false;
        }
    }
    std::size_t i = 0;
    if (options_.video) video_fd_ = sockets_[i++];
    if (options_.audio) audio_fd_ = sockets_[i++];
    if (options_.control) control_fd_ = sockets_[i++];
    return true;
}

int ServerSession::create_display() {
    auto lock = state_.lock();
    PhoneState* phone = state_.phone(serial_);
    if (!phone) return -1;
    if (!options_.new_display) {
        if (!state_.display(*phone, options_.display_id)) return -1;
        return options_.display_id;
    }
    const Display& main = phone->displays.at(0);
    Display d;
    d.id = phone->next_display_id++;
    d.is_virtual = true;
    // The encoder takes sizes in steps of its alignment: the display is made at the size rounded down.
    const int alignment = std::max(options_.min_size_alignment, phone->config.encoder_alignment);
    const int width = options_.new_display->width ? options_.new_display->width : main.width;
    const int height = options_.new_display->height ? options_.new_display->height : main.height;
    d.width = d.physical_width = std::max(alignment, width / alignment * alignment);
    d.height = d.physical_height = std::max(alignment, height / alignment * alignment);
    d.density = d.physical_density = options_.new_display->dpi ? options_.new_display->dpi : main.physical_density;
    d.system_decorations = options_.vd_system_decorations;
    d.owner = scid_text_;
    if (d.system_decorations) {
        Task home;
        home.id = phone->next_task_id++;
        home.package = launcher_package();
        home.activity = ".SecondaryDisplayLauncher";
        home.type = "home";
        home.uid = 10100;
        d.tasks.push_back(home);
    }
    int id = d.id;
    phone->displays[id] = std::move(d);
    phone->display_order.push_back(id);
    state_.changed.notify_all();
    return id;
}

bool ServerSession::show_display() {
    const int delay = handshake_faults().display_delay_ms;
    if (delay > 0 && !pause_for(std::chrono::milliseconds(delay))) {
        terminate();
        return false;
    }
    const int id = create_display();
    if (id < 0) {
        error("Display " + std::to_string(options_.display_id) + " not found");
        {
            std::lock_guard lock(mutex_);
            failed_ = true;
        }
        terminate();
        return false;
    }
    if (options_.new_display) {
        std::string size;
        {
            auto lock = state_.lock();
            const Display* d = state_.display(*state_.phone(serial_), id);
            size = std::to_string(d->width) + "x" + std::to_string(d->height) + "/" + std::to_string(d->density);
        }
        info("New display: " + size + " (id=" + std::to_string(id) + ")");
    }
    {
        std::lock_guard lock(mutex_);
        display_id_ = id;
    }
    wake_.notify_all();
    return true;
}

void ServerSession::type_text(const std::string& text) {
    std::string typed;
    {
        std::lock_guard lock(mutex_);
        scene_.type_text(text);
        typed = scene_.typed;
    }
    publish_typed(std::move(typed));
}

void ServerSession::erase_char() {
    std::string typed;
    {
        std::lock_guard lock(mutex_);
        scene_.erase_char();
        typed = scene_.typed;
    }
    publish_typed(std::move(typed));
}

// The scene's text (which the scene keeps bounded), as the dump shows it for the display.
void ServerSession::publish_typed(std::string typed) {
    auto lock = state_.lock();
    if (PhoneState* phone = state_.phone(serial_))
        if (Display* d = state_.display(*phone, display_id_)) d->typed = std::move(typed);
}

void ServerSession::apply_due_resize() {
    if (!pending_resize_ || Clock::now() < pending_resize_->due) return;
    const PendingResize requested = *pending_resize_;
    pending_resize_.reset();
    bool changed = false;
    int width = 0, height = 0;
    {
        auto lock = state_.lock();
        PhoneState* phone = state_.phone(serial_);
        if (!phone) return;
        const int alignment = std::max(options_.min_size_alignment, phone->config.encoder_alignment);
        width = requested.width / alignment * alignment;
        height = requested.height / alignment * alignment;
        if (width < alignment || height < alignment) {
            lock.unlock();
            warn("Invalid display size: " + std::to_string(requested.width) + "x" + std::to_string(requested.height));
            return;
        }
        if (Display* d = state_.display(*phone, display_id_); d && (d->width != width || d->height != height)) {
            d->width = d->physical_width = width;
            d->height = d->physical_height = height;
            changed = true;
        }
    }
    // The same size again leaves the encoder as it is.
    if (!changed) return;
    info("Display resized: " + std::to_string(width) + "x" + std::to_string(height));
    request_reset(true);
}

ServerSession::View ServerSession::view() {
    View v;
    auto lock = state_.lock();
    PhoneState* phone = state_.phone(serial_);
    if (!phone) return v;
    Display* d = state_.display(*phone, display_id_);
    if (!d) return v;
    v.valid = true;
    v.width = d->width;
    v.height = d->height;
    v.density = d->density;
    int max = options_.max_size;
    if (max > 0 && std::max(v.width, v.height) > max) {
        // Scale the larger side down to max_size; encoders want multiples of 8.
        double f = static_cast<double>(max) / std::max(v.width, v.height);
        v.width = std::max(8, static_cast<int>(v.width * f) & ~7);
        v.height = std::max(8, static_cast<int>(v.height * f) & ~7);
    }
    v.width &= ~1;
    v.height &= ~1;
    if (!d->tasks.empty() && d->tasks.front().type != "home") {
        const Task& top = d->tasks.front();
        v.package = top.package;
        auto it = phone->packages.find(top.package);
        v.title = it != phone->packages.end() ? it->second.app.label : top.package;
        v.color = it != phone->packages.end() ? it->second.app.color : 0x607d8b;
    }
    return v;
}

bool ServerSession::write_record(int fd, std::uint64_t pts_flags, const std::string& payload) {
    std::string record;
    record.reserve(12 + payload.size());
    put_u64(record, pts_flags);
    put_u32(record, static_cast<std::uint32_t>(payload.size()));
    record += payload;
    return write_all(fd, record);
}

void ServerSession::request_reset(bool client_resized) {
    std::lock_guard lock(mutex_);
    reset_pending_ = true;
    client_resized_ = client_resized_ || client_resized;
    wake_.notify_all();
}

void ServerSession::video_loop() {
    const int fd = video_fd_;
    std::uint64_t frame_number = 0, packets = 0;
    // False once a socket fault has taken the video socket: nothing more is written.
    auto open = [&]() {
        auto fault = socket_fault("video", packets);
        if (!fault) return true;
        break_socket("video", fd, *fault);
        return false;
    };
    if (!open()) return;
    if (options_.send_stream_meta) {
        std::string meta;
        put_u32(meta, kCodecH264);
        if (!write_meta(fd, meta)) {
            if (meta_cut_) {
                error("Video encoding error\njava.io.IOException: Broken pipe");
                std::lock_guard lock(mutex_);
                failed_ = true;
            }
            return terminate();
        }
    }
    if (!show_display()) return;
    const int fps = options_.max_fps > 0 ? options_.max_fps : 60;
    int idle_fps;
    std::optional<ReplayConfig> replay;
    int break_after;
    {
        auto lock = state_.lock();
        idle_fps = std::clamp(state_.scenario.idle_fps, 1, fps);
        trace_input_ = state_.scenario.trace_input;
        replay = state_.scenario.replay;
        break_after = state_.scenario.faults.stream_break_after;
    }
    auto count_packet = [&]() {
        ++packets;
        if (break_after > 0 && packets >= static_cast<std::uint64_t>(break_after)) {
            error("Video stream interrupted (simulated stream break after " + std::to_string(packets) + " packets)");
            {
                std::lock_guard lock(mutex_);
                failed_ = true;
            }
            terminate();
            return false;
        }
        return true;
    };
    while (!stop_) {
        View v = view();
        if (!v.valid) {
            error("Display " + std::to_string(display_id_) + " is gone");
            return terminate();
        }
        bool resized;
        {
            std::lock_guard lock(mutex_);
            resized = client_resized_;
            client_resized_ = false;
            reset_pending_ = false;
            scene_.info = std::to_string(v.width) + "x" + std::to_string(v.height) + "/" + std::to_string(v.density) +
                          " display " + std::to_string(display_id_);
        }
        if (!open()) return;
        if (options_.send_frame_meta) {
            std::string session;
            put_u32(session, 0x80000000u | (resized ? 1u : 0u));
            put_u32(session, static_cast<std::uint32_t>(v.width));
            put_u32(session, static_cast<std::uint32_t>(v.height));
            if (!write_all(fd, session)) return terminate();
        }
        std::unique_ptr<H264Encoder> encoder;
        try {
            int rate = replay ? replay->fps : fps;
            int max_frame = replay ? replay->packet_bytes : 0;
            encoder = std::make_unique<H264Encoder>(v.width, v.height, rate, options_.video_bit_rate, max_frame);
        } catch (const std::exception& e) {
            error(std::string("Encoding error: ") + e.what());
            return terminate();
        }
        if (!open()) return;
        if (!write_record(fd, kConfigFlag, encoder->config())) return terminate();
        if (!count_packet()) return;
        Picture picture(v.width, v.height);

        // Replay: encode one GOP once, then loop it at the chosen rate.
        std::vector<H264Encoder::Packet> clip;
        if (replay) {
            Scene scene;
            scene.title = v.title.empty() ? "replay" : v.title;
            scene.package = v.package;
            scene.color = v.title.empty() ? 0x37474f : v.color;
            for (int i = 0; i < replay->frames; ++i) {
                scene.scroll = i * 4.0;
                paint_scene(picture, scene, "replay", static_cast<std::uint64_t>(i));
                auto packet = encoder->encode(picture, i == 0);
                if (replay->packet_bytes > 0) pad_with_filler(packet.data, static_cast<std::size_t>(replay->packet_bytes));
                clip.push_back(std::move(packet));
            }
        }

        auto next = Clock::now();
        auto last_frame = Clock::now() - std::chrono::seconds(1);
        const auto shortest = std::chrono::microseconds(1000000 / fps);
        bool first = true;
        std::size_t clip_index = 0;
        while (!stop_) {
            bool early = false;
            {
                std::unique_lock lock(mutex_);
                // Input wakes the encoder at once (no sooner than the frame rate allows); the
                // idle rate only applies while nothing happens. A replay keeps its own rate.
                wake_.wait_until(lock, next, [&] { return stop_ || reset_pending_ || (input_pending_ && !replay); });
                if (stop_ || reset_pending_) break;
                if (input_pending_ && !replay) {
                    input_pending_ = false;
                    const auto soonest = last_frame + shortest;
                    if (soonest > Clock::now()) {
                        next = std::min(next, soonest);
                        continue;
                    }
                    early = Clock::now() < next;
                }
            }
            View now_view = view();
            if (!now_view.valid || now_view.width != v.width || now_view.height != v.height || now_view.density != v.density) {
                // The display changed under the encoder (wm density/size): a new capture session.
                std::lock_guard lock(mutex_);
                reset_pending_ = true;
                break;
            }
            H264Encoder::Packet packet;
            bool active;
            std::optional<std::chrono::system_clock::time_point> traced;
            std::chrono::system_clock::time_point frame_started;  // when the frame took the scene
            if (replay) {
                packet = clip[clip_index];
                clip_index = (clip_index + 1) % clip.size();
                active = true;
            } else {
                Scene scene;
                {
                    std::lock_guard lock(mutex_);
                    scene = scene_;
                    active = Clock::now() - last_input_ < kActiveWindow;
                    traced = std::exchange(traced_input_, std::nullopt);
                    frame_started = std::chrono::system_clock::now();
                }
                scene.title = now_view.title;
                scene.package = now_view.package;
                scene.color = now_view.color;
                paint_scene(picture, scene, clock_text(), frame_number++);
                try {
                    packet = encoder->encode(picture, first);
                } catch (const std::exception& e) {
                    error(std::string("Encoding error: ") + e.what());
                    return terminate();
                }
            }
            first = false;
            if (!open()) return;
            const auto encoded = std::chrono::system_clock::now();
            auto pts = static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start_).count());
            const auto written = Clock::now();
            if (!write_record(fd, pts | (packet.key ? kKeyFlag : 0), packet.data)) return terminate();
            if (traced) {
                info("Input traced: received " + epoch_ms(*traced) + ", frame started " + epoch_ms(frame_started) +
                     ", encoded " + epoch_ms(encoded) + ", written " + epoch_ms(std::chrono::system_clock::now()) +
                     ", pts " + std::to_string(pts));
            }
            if (!count_packet()) return;
            last_frame = written;
            int rate = replay ? replay->fps : (active ? fps : idle_fps);
            next = (early ? written : next) + std::chrono::microseconds(1000000 / rate);
            if (next < Clock::now()) next = Clock::now();
        }
    }
}

void ServerSession::audio_loop() {
    const int fd = audio_fd_;
    std::uint64_t packets = 0;
    // False once a socket fault has taken the audio socket: nothing more is written.
    auto open = [&]() {
        auto fault = socket_fault("audio", packets);
        if (!fault) return true;
        break_socket("audio", fd, *fault);
        return false;
    };
    if (!open()) return;
    std::string mode;
    {
        auto lock = state_.lock();
        PhoneState* phone = state_.phone(serial_);
        mode = phone ? phone->config.audio : "error";
    }
    std::string meta;
    if (mode == "disabled") {
        // No audio source: the client carries on with video only.
        warn("Audio disabled: audio capture is not available on this simulated phone");
        put_u32(meta, 0);
        write_all(fd, meta);
        return;
    }
    if (mode != "ok" || (options_.audio_codec != "raw" && options_.audio_codec != "opus")) {
        // An encoder or configuration error is fatal: the whole server ends. The encoder is
        // configured once capture has begun, so the video stream has started by then.
        {
            std::unique_lock lock(mutex_);
            wake_.wait_for(lock, std::chrono::seconds(1), [&] { return display_id_ >= 0 || stop_; });
        }
        error("Audio encoding error\ncom.genymobile.scrcpy.audio.AudioConfigurationException: could not configure "
              "the encoder (codec " + options_.audio_codec + ")");
        put_u32(meta, 1);
        write_all(fd, meta);
        {
            std::lock_guard lock(mutex_);
            failed_ = true;
        }
        return terminate();
    }
    bool opus = options_.audio_codec == "opus";
    put_u32(meta, opus ? kCodecOpus : kCodecRaw);
    if (!write_all(fd, meta)) return terminate();
    std::unique_ptr<OpusAudioEncoder> encoder;
    if (opus) {
        encoder = std::make_unique<OpusAudioEncoder>(options_.audio_bit_rate);
        if (!open()) return;
        if (!write_record(fd, kConfigFlag, encoder->head())) return terminate();
        ++packets;
    }
    ToneSource tone;
    auto next = Clock::now();
    std::uint64_t samples = 0;
    while (!stop_) {
        {
            std::unique_lock lock(mutex_);
            if (wake_.wait_until(lock, next, [&] { return stop_.load(); })) break;
        }
        std::string pcm = tone.next();
        std::string payload = opus ? encoder->encode(pcm) : pcm;
        std::uint64_t pts = samples * 1000000 / kSampleRate;
        samples += kFrameSamples;
        if (!open()) return;
        if (!write_record(fd, pts, payload)) return terminate();
        ++packets;
        next += std::chrono::milliseconds(20);
    }
}

void ServerSession::control_loop() {
    const int fd = control_fd_;
    std::string buffer;
    char chunk[4096];
    std::uint64_t received = 0;
    while (!stop_) {
        apply_due_resize();
        // A fault due at this byte count takes the socket; until then, read no further than it.
        std::size_t want = sizeof chunk;
        if (auto fault = socket_fault("control")) {
            const auto after = static_cast<std::uint64_t>(fault->after);
            if (received >= after) return break_socket("control", fd, *fault);
            want = static_cast<std::size_t>(std::min<std::uint64_t>(want, after - received));
        }
        int wait_ms = 100;
        if (pending_resize_) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(pending_resize_->due - Clock::now()).count();
            wait_ms = static_cast<int>(std::clamp<long long>(left, 0, wait_ms));
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, wait_ms) == 0) continue;
        ssize_t n = ::read(fd, chunk, want);
        if (n > 0) received += static_cast<std::uint64_t>(n);
        if (n <= 0) {
            // The client closed the control socket: the whole server ends, as the real one does.
            if (!stop_) info("Controller stopped: end of stream");
            return terminate();
        }
        buffer.append(chunk, static_cast<std::size_t>(n));
        while (true) {
            ControlMessage message;
            std::size_t consumed = 0;
            auto result = parse_control(buffer, message, consumed);
            if (result == ControlParse::need_more) break;
            if (result == ControlParse::unknown_type) {
                error("Controller error\ncom.genymobile.scrcpy.control.ControlProtocolException: Unknown event type: " +
                      std::to_string(message.type));
                {
                    auto lock = state_.lock();
                    if (PhoneState* phone = state_.phone(serial_))
                        if (Display* d = state_.display(*phone, display_id_))
                            d->controls.push_back({{"type", "UNKNOWN"}, {"type_code", message.type},
                                                   {"hex", hex_bytes(buffer.substr(0, 1))}});
                }
                return terminate();
            }
            buffer.erase(0, consumed);
            // Applied first: START_APP waits for the display it is recorded on.
            apply(message);
            {
                auto lock = state_.lock();
                if (PhoneState* phone = state_.phone(serial_))
                    if (Display* d = state_.display(*phone, display_id_)) {
                        d->controls.push_back(message.fields);
                        // A long demo session must not grow without bound: keep the latest ones.
                        if (d->controls.size() > kMaxControlsKept + 2000) {
                            d->controls.erase(d->controls.begin(), d->controls.begin() + 2000);
                            d->controls_dropped += 2000;
                        }
                    }
                state_.changed.notify_all();
            }
        }
    }
}

void ServerSession::start_app(std::string name) {
    {
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, kStartAppDisplayWait, [&] { return display_id_ >= 0 || stop_; });
    }
    if (display_id_ < 0) {
        if (!stop_) error("No known display id to start app \"" + name + "\"");
        return;
    }
    bool force_stop = !name.empty() && name[0] == '+';
    if (force_stop) name.erase(0, 1);
    std::string label, package;
    {
        auto lock = state_.lock();
        PhoneState* phone = state_.phone(serial_);
        if (!phone) return;
        const Installed* found = nullptr;
        if (!name.empty() && name[0] == '?') {
            std::string search = name.substr(1);
            auto lower = [](std::string s) {
                for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                return s;
            };
            int matches = 0;
            for (const auto& [pkg, inst] : phone->packages)
                if (inst.app.launchable && lower(inst.app.label).find(lower(search)) != std::string::npos) {
                    found = &inst;
                    ++matches;
                }
            if (matches != 1) {
                lock.unlock();
                warn(matches == 0 ? "No app found for name \"" + search + "\"" : "No unique app found for name \"" + search + "\"");
                return;
            }
        } else {
            auto it = phone->packages.find(name);
            if (it != phone->packages.end() && it->second.app.launchable) found = &it->second;
        }
        if (!found) {
            lock.unlock();
            warn("No app found for package \"" + name + "\"");
            return;
        }
        label = found->app.label;
        package = found->app.package;
        state_.start_task(*phone, display_id_, *found);
    }
    info("Starting app \"" + label + "\" [" + package + "] on display " + std::to_string(display_id_) + "...");
}

void ServerSession::apply(const ControlMessage& m) {
    auto touch_ok = [&](int x, int y, int w, int h) {
        View v = view();
        if (w != v.width || h != v.height) {
            warn("Ignore input event generated for size " + std::to_string(w) + "x" + std::to_string(h) +
                 " (current size is " + std::to_string(v.width) + "x" + std::to_string(v.height) + ")");
            return false;
        }
        return x >= 0 && y >= 0 && x < w && y < h;
    };
    // Called with mutex_ held.
    auto mark_input = [&] {
        last_input_ = Clock::now();
        if (trace_input_ && !traced_input_) traced_input_ = std::chrono::system_clock::now();
        input_pending_ = true;
        wake_.notify_all();
    };
    switch (m.type) {
        case control_type::inject_touch_event:
            if (touch_ok(m.x, m.y, m.screen_width, m.screen_height)) {
                std::lock_guard lock(mutex_);
                scene_.add_mark(m.x, m.y, m.action == 0);
                mark_input();
            }
            break;
        case control_type::inject_scroll_event:
            if (touch_ok(m.x, m.y, m.screen_width, m.screen_height)) {
                std::lock_guard lock(mutex_);
                scene_.scroll = std::max(0.0, scene_.scroll - m.vscroll * 60);
                mark_input();
            }
            break;
        case control_type::inject_text: {
            const KeyMapTyping typing = type_through_key_map(m.text);
            for (const auto& unit : typing.dropped) warn("Could not inject char " + unit);
            if (typing.typed.empty()) break;
            type_text(typing.typed);
            std::lock_guard lock(mutex_);
            mark_input();
            break;
        }
        case control_type::inject_keycode: {
            int key = static_cast<int>(m.keycode);
            if (m.action == 0) {
                if (key >= 29 && key <= 54) type_text(std::string(1, static_cast<char>('a' + key - 29)));
                else if (key >= 7 && key <= 16) type_text(std::string(1, static_cast<char>('0' + key - 7)));
                else if (key == kKeySpace) type_text(" ");
                else if (key == kKeyEnter) type_text("\n");
                else if (key == kKeyDel) erase_char();
                std::lock_guard lock(mutex_);
                mark_input();
            } else if (m.action == 1 && (key == kKeyBack || key == kKeyHome)) {
                // Back on the app's root activity and Home both leave the app; what remains is the
                // display's home (with system decorations) or nothing.
                auto lock = state_.lock();
                if (PhoneState* phone = state_.phone(serial_))
                    if (Display* d = state_.display(*phone, display_id_)) {
                        auto& tasks = d->tasks;
                        if (!tasks.empty() && tasks.front().type != "home") {
                            if (key == kKeyBack) tasks.erase(tasks.begin());
                            else {
                                auto home = std::find_if(tasks.begin(), tasks.end(), [](const Task& t) { return t.type == "home"; });
                                if (home != tasks.end()) std::rotate(tasks.begin(), home, home + 1);
                                else tasks.erase(tasks.begin());
                            }
                        }
                        state_.changed.notify_all();
                    }
                std::lock_guard guard(mutex_);
                mark_input();
            }
            break;
        }
        case control_type::set_display_power: {
            {
                auto lock = state_.lock();
                if (PhoneState* phone = state_.phone(serial_))
                    if (Display* d = state_.display(*phone, 0)) d->power_on = m.on;
            }
            info(std::string("Device display turned ") + (m.on ? "on" : "off"));
            break;
        }
        case control_type::start_app:
            start_app(m.text);
            break;
        case control_type::reset_video:
            info("Video capture reset");
            request_reset(false);
            break;
        case control_type::resize_display: {
            if (!options_.new_display) {
                // The real server's control thread throws here, and that ends the whole server.
                error("Controller error\njava.lang.UnsupportedOperationException: display " +
                      std::to_string(display_id_) + " is not a virtual display and cannot be resized");
                {
                    std::lock_guard lock(mutex_);
                    failed_ = true;
                }
                terminate();
                break;
            }
            if (!options_.flex_display) {
                warn("Display resizing is only supported on a new display with flex_display=true");
                break;
            }
            // The latest request wins once none came for the debounce time.
            pending_resize_ = PendingResize{m.width, m.height, Clock::now() + kResizeDebounce};
            break;
        }
        default:
            break;
    }
}

int ServerSession::run() {
    std::string model, device_line;
    {
        auto lock = state_.lock();
        PhoneState* phone = state_.phone(serial_);
        if (!phone) return 1;
        const auto& s = phone->config;
        model = s.model;
        device_line = "Device: [" + s.manufacturer + "] " + s.brand + " " + s.model + " (Android " + s.android + ")";
        epoch_ = phone->epoch;
    }
    info(device_line);
    if (options_.list_apps) {
        info("Processing Android apps... (this may take some time)");
        std::string list;
        {
            auto lock = state_.lock();
            list = app_list_message(*state_.phone(serial_));
        }
        info(list);
        return 0;
    }
    bool exit_at_start;
    {
        auto lock = state_.lock();
        exit_at_start = state_.scenario.faults.server_exit_at_start;
    }
    if (exit_at_start) {
        error("Exception on thread Thread[main,5,main]\njava.lang.IllegalStateException: Could not create the capture "
              "(simulated start failure)");
        return 1;
    }
    if (!options_.tunnel_forward) {
        error("Could not connect to the client socket: the simulated phone supports tunnel_forward=true only");
        return 1;
    }
    if (options_.video && options_.video_codec != "h264") {
        error("Could not find encoder for " + options_.video_codec + " on the simulated phone");
        return 1;
    }
    const std::string name = options_.socket_name();
    {
        auto lock = state_.lock();
        PhoneState* phone = state_.phone(serial_);
        if (phone->listening.count(name) && !phone->listening[name].expired()) {
            lock.unlock();
            error("java.io.IOException: Address already in use (localabstract:" + name + ")");
            return 1;
        }
        phone->listening[name] = weak_from_this();
        phone->servers[scid_text_] = weak_from_this();
    }
    bool connected = wait_for_sockets();
    {
        std::lock_guard lock(mutex_);
        accepting_ = false;
        for (int fd : pending_) ::close(fd);
        pending_.clear();
    }
    {
        auto lock = state_.lock();
        if (PhoneState* phone = state_.phone(serial_)) phone->listening.erase(name);
    }
    int status = 0;
    if (connected) {
        auto lock = state_.lock();
        if (PhoneState* phone = state_.phone(serial_)) {
            auto& streams = phone->streams[scid_text_];
            if (video_fd_ >= 0) streams["video"] = "open";
            if (audio_fd_ >= 0) streams["audio"] = "open";
            if (control_fd_ >= 0) streams["control"] = "open";
        }
    }
    if (connected && options_.send_device_meta && !sockets_.empty()) {
        const int delay = handshake_faults().meta_delay_ms;
        connected = delay <= 0 || pause_for(std::chrono::milliseconds(delay));
        std::string meta(64, '\0');
        std::string utf8 = model.substr(0, 63);
        std::copy(utf8.begin(), utf8.end(), meta.begin());
        if (connected && !write_meta(sockets_.front(), meta) && meta_cut_) {
            error("Exception on thread Thread[main,5,main]\njava.io.IOException: Broken pipe");
            connected = false;
            status = 1;
        }
    }
    if (connected) {
        // Without video the display is made at once; with it, by the encoding side.
        if (!options_.video && !show_display()) {
            status = 1;
        } else {
            std::vector<std::thread> threads;
            if (video_fd_ >= 0) threads.emplace_back([this] { video_loop(); });
            if (audio_fd_ >= 0) threads.emplace_back([this] { audio_loop(); });
            if (control_fd_ >= 0) threads.emplace_back([this] { control_loop(); });
            while (!stop_) {
                std::unique_lock lock(mutex_);
                wake_.wait_for(lock, std::chrono::milliseconds(100), [&] { return stop_.load(); });
                lock.unlock();
                if (out_.cancelled() || lost()) terminate();
            }
            terminate();
            for (auto& t : threads) t.join();
            {
                std::lock_guard lock(mutex_);
                if (failed_) status = 1;
            }
            auto lock = state_.lock();
            if (PhoneState* phone = state_.phone(serial_))
                if (options_.new_display && display_id_ >= 0)
                    state_.remove_display(*phone, display_id_, options_.vd_destroy_content);
        }
    }
    {
        auto lock = state_.lock();
        if (PhoneState* phone = state_.phone(serial_)) {
            phone->servers.erase(scid_text_);
            phone->streams.erase(scid_text_);
        }
        state_.changed.notify_all();
    }
    for (int fd : sockets_) ::close(fd);
    sockets_.clear();
    return status;
}

bool ServerSession::lost() {
    auto lock = state_.lock();
    PhoneState* phone = state_.phone(serial_);
    return !phone || phone->epoch != epoch_;
}

bool ServerSession::pause_for(std::chrono::milliseconds duration) {
    const auto end = Clock::now() + duration;
    while (Clock::now() < end) {
        {
            std::unique_lock lock(mutex_);
            auto until = std::min(end, Clock::now() + std::chrono::milliseconds(100));
            if (wake_.wait_until(lock, until, [&] { return stop_.load(); })) return false;
        }
        if (out_.cancelled() || lost()) return false;
    }
    return true;
}

HandshakeFaults ServerSession::handshake_faults() {
    auto lock = state_.lock();
    return state_.scenario.faults.handshake;
}

std::optional<SocketFault> ServerSession::socket_fault(const std::string& socket) {
    auto lock = state_.lock();
    auto it = state_.scenario.faults.sockets.find(socket);
    if (it == state_.scenario.faults.sockets.end() || it->second.action.empty()) return std::nullopt;
    return it->second;
}

std::optional<SocketFault> ServerSession::socket_fault(const std::string& socket, std::uint64_t count) {
    auto fault = socket_fault(socket);
    if (fault && count < static_cast<std::uint64_t>(fault->after)) return std::nullopt;
    return fault;
}

void ServerSession::set_stream(const std::string& socket, const std::string& status) {
    auto lock = state_.lock();
    if (PhoneState* phone = state_.phone(serial_)) phone->streams[scid_text_][socket] = status;
    state_.changed.notify_all();
}

void ServerSession::close_socket(int fd, bool reset) {
    std::lock_guard lock(mutex_);
    auto it = std::find(sockets_.begin(), sockets_.end(), fd);
    if (it == sockets_.end()) return;
    sockets_.erase(it);
    if (reset) {
        // An abortive close: the peer gets a reset instead of the end of the stream.
        linger abort{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    ::close(fd);
}

void ServerSession::break_socket(const std::string& socket, int fd, const SocketFault& fault) {
    if (fault.action == "stall") {
        set_stream(socket, "stalled");
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stop_.load(); });
        return;
    }
    close_socket(fd, fault.action == "reset");
    set_stream(socket, fault.action == "reset" ? "reset" : "dropped");
}

bool ServerSession::write_meta(int fd, std::string_view bytes) {
    const int cut = handshake_faults().meta_cut;
    const int size = static_cast<int>(bytes.size());
    if (cut < 0 || meta_written_ + size <= cut) {
        meta_written_ += size;
        return write_all(fd, bytes);
    }
    const int keep = std::max(0, cut - meta_written_);
    write_all(fd, bytes.substr(0, static_cast<std::size_t>(keep)));
    meta_written_ += keep;
    meta_cut_ = true;
    close_socket(fd, false);
    set_stream("video", "dropped");
    return false;
}

int run_scrcpy_server(State& state, const std::string& serial, const std::vector<std::string>& args, Output& out) {
    std::string version;
    {
        auto lock = state.lock();
        version = state.scenario.server_version;
    }
    auto parsed = parse_server_options(args, version);
    if (auto* message = std::get_if<std::string>(&parsed)) {
        out.err("[server] ERROR: Exception on thread Thread[main,5,main]\njava.lang.IllegalArgumentException: " +
                *message + "\n\tat com.genymobile.scrcpy.Options.parse(Options.java:312)\n"
                "\tat com.genymobile.scrcpy.Server.internalMain(Server.java:196)\n"
                "\tat com.genymobile.scrcpy.Server.main(Server.java:180)\n");
        return 1;
    }
    for (const auto& name : std::get<ServerOptions>(parsed).unknown) out.err("[server] WARN: Unknown server option: " + name + "\n");
    auto session = std::make_shared<ServerSession>(state, serial, std::get<ServerOptions>(std::move(parsed)), out);
    return session->run();
}

}  // namespace calvorinth::phonesim
