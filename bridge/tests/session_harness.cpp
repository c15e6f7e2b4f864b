#include "session_harness.hpp"

#include <regex>

namespace calvorinth::bridge::testing {

bool real_adb() {
    const char* mode = std::getenv("CALVORINTH_REAL_ADB");
    return mode && std::string_view(mode) == "1";
}

std::string on_test_network(const std::string& text) {
    if (!real_adb()) return text;
    static const std::regex address(R"(192\.168\.1\.(\d+))");
    std::string out;
    std::size_t done = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), address); it != std::sregex_iterator(); ++it) {
        const int last = std::stoi((*it)[1].str());
        out.append(text, done, std::size_t(it->position()) - done);
        out += last > 63 && last < 319 ? "198.18.0." + std::to_string(last - 63) : it->str();
        done = std::size_t(it->position() + it->length());
    }
    return out + text.substr(done);
}

std::string run_command(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return output;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    ::pclose(pipe);
    return output;
}

PhoneSim::PhoneSim(const std::string& name, const std::string& extra_scenario)
    : home_(fresh_dir(name + "-phone")) {
    const char* build = std::getenv("CALVORINTH_BUILD_DIR");
    build_ = build ? fs::path(build) : fs::path(".");
    write_text(home_ / "scenario.json", on_test_network(R"({"phones": [{"address": ")" + std::string(kPhone) +
                                            R"(", "model": "Simulated Phone", "audio": "ok"}],
        "apps": [{"label": "Notes", "package": "org.example.notes"},
                 {"label": "Maps", "package": "org.example.maps"},
                 {"label": "Music Player", "package": "org.example.music"},
                 {"label": "Calendar", "package": "org.example.calendar"},
                 {"label": "Weather", "package": "org.example.weather"},
                 {"label": "Chat", "package": "org.example.chat"}],
        "idle_fps": 30)" + extra_scenario + "}"));
    ::setenv("PHONE_SIM_HOME", (home_ / "state").c_str(), 1);
    ::setenv("PHONE_SIM_CONFIG", (home_ / "scenario.json").c_str(), 1);
    write_text(home_ / "bridge-adb", "#!/bin/sh\n" + adb_script(), true);
    if (real_adb()) start_daemons();
}

PhoneSim::~PhoneSim() {
    if (real_adb()) {
        run_command("adb kill-server 2>/dev/null");
        stop_daemons();
    }
    run_command("'" + adb().string() + "' kill-server 2>/dev/null");
    fs::remove_all(home_);
}

bool PhoneSim::available() const {
    return fs::exists(adb()) && fs::exists(build_ / "phone-sim" / "phone-sim-ctl") && (!real_adb() || daemons_ok_);
}

std::string PhoneSim::adb_script() const {
    if (!real_adb()) return "exec '" + adb().string() + "' \"$@\"\n";
    // The test's PATH, which leads to Google's adb, even for a bridge run without one.
    const char* path = std::getenv("PATH");
    return "CALVORINTH_SIM_ADB='" + adb().string() + "' PATH='" + (path ? path : "/usr/bin:/bin") + "' exec '" +
           real_adb_wrapper().string() + "' \"$@\"\n";
}

std::string PhoneSim::ctl(const std::string& arguments) const {
    return run_command("'" + (build_ / "phone-sim" / "phone-sim-ctl").string() + "' " + arguments + " 2>&1");
}

json::object PhoneSim::dump() const {
    json::value value;
    parse_json(ctl("dump"), value);
    return value.is_object() ? value.as_object() : json::object{};
}

std::vector<json::object> PhoneSim::controls(bool phone_display) const {
    json::value value;
    parse_json(ctl(std::string("controls ") + kPhone), value);
    std::vector<json::object> list;
    if (!value.is_object()) return list;
    for (const auto& [display, messages] : value.as_object())
        if ((display == "0") == phone_display)
            for (const auto& message : messages.as_array()) list.push_back(message.as_object());
    return list;
}

std::vector<std::string> PhoneSim::display_hex(std::string_view type, long long display) const {
    json::value value;
    parse_json(ctl(std::string("controls ") + kPhone + " " + std::to_string(display)), value);
    std::vector<std::string> list;
    if (!value.is_object()) return list;
    for (const auto& [id, messages] : value.as_object())
        for (const auto& message : messages.as_array())
            if (message.as_object().at("type").as_string() == type)
                list.emplace_back(message.as_object().at("hex").as_string());
    return list;
}

std::size_t PhoneSim::forwards() const {
    if (!real_adb()) return dump().at("forwards").as_array().size();
    std::size_t count = 0;
    const std::string list = run_command("adb forward --list 2>/dev/null");
    for (std::size_t at = 0; (at = list.find(kPhone + " ", at)) != std::string::npos; at += kPhone.size()) ++count;
    return count;
}

std::size_t PhoneSim::servers() const {
    std::size_t count = 0;
    const json::object all = dump();
    for (const auto& p : all.at("phones").as_array()) count += p.as_object().at("servers").as_array().size();
    return count;
}

std::vector<std::string> PhoneSim::control_hex(std::string_view type, bool phone_display) const {
    std::vector<std::string> list;
    for (const auto& message : controls(phone_display))
        if (message.at("type").as_string() == type) list.emplace_back(message.at("hex").as_string());
    return list;
}

fs::path PhoneSim::real_adb_wrapper() {
    const char* source = std::getenv("CALVORINTH_SOURCE_DIR");
    return fs::path(source ? source : ".") / "tests" / "e2e" / "helpers" / "real-adb-wrapper.sh";
}

void PhoneSim::start_daemons() {
    ::setenv("HOME", (home_ / "home").c_str(), 1);
    ::setenv("ANDROID_ADB_SERVER_PORT", "5137", 1);
    fs::create_directories(home_ / "home");
    json::value scenario;
    parse_json(read_text(home_ / "scenario.json"), scenario);
    daemons_ok_ = scenario.is_object() && scenario.as_object().contains("phones");
    if (!daemons_ok_) return;
    for (const auto& phone : scenario.at("phones").as_array()) {
        const json::object& p = phone.as_object();
        if (p.contains("transport") && p.at("transport") != "wifi") continue;
        const std::string address(p.at("address").as_string());
        if (address.rfind("198.18.0.", 0) == 0) daemons_ok_ = start_daemon(address) && daemons_ok_;
    }
}

bool PhoneSim::start_daemon(const std::string& address) {
    const fs::path ctl = build_ / "phone-sim" / "phone-sim-ctl";
    const fs::path said = home_ / ("adbd-" + address + ".log");
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out >= 0) {
            ::dup2(out, 1);
            ::dup2(out, 2);
        }
        ::execl(ctl.c_str(), ctl.c_str(), "adbd", address.c_str(), address.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (pid < 0) return false;
    daemons_.push_back(pid);
    const std::string listening = "listening on " + address;
    std::string text;
    if (eventually([&] { return (text = read_text(said)).find(listening) != std::string::npos; }, std::chrono::seconds(20)))
        return true;
    std::fprintf(stderr, "the phone's daemon at %s did not start: %s\n", address.c_str(), text.c_str());
    return false;
}

void PhoneSim::stop_daemons() {
    for (const pid_t pid : daemons_) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
    daemons_.clear();
}

std::string PhoneSim::read_text(const fs::path& path) {
    std::string text;
    read_file(path, text);
    return text;
}

json::object WsMessage::json() const {
    json::value value;
    parse_json(data, value);
    return value.is_object() ? value.as_object() : json::object{};
}

std::string WsMessage::type() const {
    auto object = json();
    auto it = object.find("type");
    return it != object.end() && it->value().is_string() ? std::string(it->value().as_string()) : "";
}

WsClient::WsClient(unsigned short port, const std::string& target)
: ws_(io_) {
    beast::get_lowest_layer(ws_).connect({asio::ip::make_address("127.0.0.1"), port});
    ws_.read_message_max(64 << 20);
    try {
        ws_.handshake(response_, "127.0.0.1:8766", target);
        upgraded_ = true;
    } catch (const boost::system::system_error&) {
        upgraded_ = false;
    }
    ws_.control_callback([this](websocket::frame_type, beast::string_view) {});
}

WsClient::~WsClient() {
    boost::system::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
}

void WsClient::send(const json::object& message) {
    ws_.text(true);
    ws_.write(asio::buffer(to_json_text(message)));
}

void WsClient::send_text(const std::string& text) {
    ws_.text(true);
    ws_.write(asio::buffer(text));
}

void WsClient::ack(int count) { send(json::object{{"type", "ack"}, {"count", count}}); }

void WsClient::acknowledge(const WsMessage& frame) {
    if (frame.kind() == 1) ack();
    else send(json::object{{"type", "audioAck"}, {"count", 1}});
}

std::optional<WsMessage> WsClient::next(std::chrono::milliseconds limit) {
    if (!queue_.empty()) return pop();
    if (ended_) return std::nullopt;
    if (!reading_) start_read();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (queue_.empty() && !ended_ && std::chrono::steady_clock::now() < deadline) {
        io_.restart();
        io_.run_one_for(deadline - std::chrono::steady_clock::now());
    }
    if (queue_.empty()) return std::nullopt;
    return pop();
}

std::optional<WsMessage> WsClient::until(const std::string& type, std::chrono::milliseconds limit, bool ack_video) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        auto message = next(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
        if (!message) return std::nullopt;
        if (message->binary) {
            if (ack_video && message->kind() == 1) ack();
            if (ack_video && message->kind() != 1) send(json::object{{"type", "audioAck"}, {"count", 1}});
            continue;
        }
        if (message->type() == type) return message;
        seen.push_back(*message);
    }
    return std::nullopt;
}

bool WsClient::wait_end(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ended_ && std::chrono::steady_clock::now() < deadline) {
        auto message = next(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
        if (message && !message->binary) seen.push_back(*message);
    }
    return ended_;
}

void WsClient::close() {
    boost::system::error_code ignored;
    ws_.close(websocket::close_code::normal, ignored);
}

WsMessage WsClient::pop() {
    WsMessage message = std::move(queue_.front());
    queue_.pop_front();
    if (message.binary && message.kind() == 1 && message.key()) ++key_frames;
    return message;
}

void WsClient::start_read() {
    reading_ = true;
    buffer_.clear();
    ws_.async_read(buffer_, [this](boost::system::error_code ec, std::size_t) {
        reading_ = false;
        if (ec) {
            ended_ = true;
            close_code_ = ws_.reason().code;
            close_reason_ = std::string(ws_.reason().reason.data(), ws_.reason().reason.size());
            return;
        }
        queue_.push_back(WsMessage{ws_.got_binary(), beast::buffers_to_string(buffer_.data())});
        start_read();
    });
}

SessionBench::SessionBench(const std::string& name, const std::string& extra_scenario)
    : phone(name, extra_scenario), bridge(std::make_unique<BridgeHarness>(name, phone.adb_script())) {}

bool SessionBench::connect() {
    if (!phone.available()) return false;
    Reply connected = bridge->post("/api/connect", std::string(R"({"endpoint": ")") + kPhone + "\"}");
    if (connected.status != 200) return false;
    return bridge->get("/api/apps").status == 200;
}

std::string SessionBench::open_id(const std::string& body) {
    Reply reply = open(body);
    if (reply.status != 200) return {};
    return std::string(reply.json().as_object().at("id").as_string());
}

std::unique_ptr<WsClient> SessionBench::socket(const std::string& id) {
    return std::make_unique<WsClient>(bridge->port(), "/ws/" + id + "?token=" + bridge->token());
}

std::size_t SessionBench::session_count() { return bench_state().at("sessions").to_number<std::size_t>(); }

json::object SessionBench::bench_state() { return bridge->get("/api/state").json().as_object(); }

std::pair<std::string, std::unique_ptr<WsClient>> SessionBench::running(const std::string& body) {
    std::string id = open_id(body);
    if (id.empty()) return {};
    auto ws = socket(id);
    if (!ws->upgraded() || !ws->until_frame([](const WsMessage& m) { return m.kind() == 1 && m.key(); }))
        return {};
    ws->ack();
    return {id, std::move(ws)};
}

json::object SessionBench::diagnostics_of(const std::string& id) {
    json::value all = bridge->get("/api/diagnostics").json();
    for (const auto& session : all.as_object().at("sessions").as_array())
        if (session.as_object().at("id").as_string() == id) return session.as_object();
    return {};
}

}  // namespace calvorinth::bridge::testing
