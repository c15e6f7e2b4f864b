#include "host_commands.hpp"

#include "apk.hpp"
#include "net.hpp"
#include "phone_tools.hpp"
#include "tunnels.hpp"
#include "viewer.hpp"

#include "common/sha256.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <thread>

namespace calvorinth::phonesim {

namespace {

using Clock = std::chrono::steady_clock;

struct Failure {
    std::string text;
};

std::string join(const std::vector<std::string>& args, std::size_t from) {
    std::string out;
    for (std::size_t i = from; i < args.size(); ++i) {
        if (i > from) out += ' ';
        out += args[i];
    }
    return out;
}

std::string absolute(const std::string& cwd, const std::string& path) {
    if (path.empty() || path[0] == '/') return path;
    return cwd + "/" + path;
}

std::string basename_of(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool ipv4_host(const std::string& host) {
    int parts = 0;
    std::size_t i = 0;
    while (i <= host.size()) {
        std::size_t end = host.find('.', i);
        if (end == std::string::npos) end = host.size();
        std::string part = host.substr(i, end - i);
        if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string::npos ||
            std::stoi(part) > 255)
            return false;
        ++parts;
        i = end + 1;
    }
    return parts == 4;
}

// What a shell command on one phone writes: once that phone is lost the stream has ended, so
// nothing more gets through and the command counts as abandoned.
class PhoneOutput : public Output {
public:
    PhoneOutput(Output& base, std::function<bool()> lost) : base_(base), lost_(std::move(lost)) {}
    bool out(std::string_view text) override { return !lost_() && base_.out(text); }
    bool err(std::string_view text) override { return !lost_() && base_.err(text); }
    bool cancelled() override { return base_.cancelled() || lost_(); }

private:
    Output& base_;
    std::function<bool()> lost_;
};

}  // namespace

// Options of `adb install` that adb itself or the package manager's install accepts.
bool install_option(const std::string& o) {
    static const std::vector<std::string> known = {
        "-r", "-R", "-t", "-f", "-d", "-g", "--dont-kill", "--restrict-permissions", "--ephemeral", "--instant",
        "--full", "--preload", "--force-sdk", "--apex", "--staged", "--force-non-staged", "--multi-package",
        "--enable-rollback", "--skip-verification", "--bypass-low-target-sdk-block", "--streaming",
        "--no-streaming", "--incremental", "--no-incremental", "--wait", "--fastdeploy", "--no-fastdeploy",
        "--force-agent", "--date-check-agent", "--version-check-agent"};
    return std::find(known.begin(), known.end(), o) != known.end();
}

bool install_option_with_value(const std::string& o) {
    static const std::vector<std::string> known = {
        "-i", "-p", "--pkg", "-S", "--abi", "--user", "--install-location", "--install-reason", "--force-uuid",
        "--originating-uri", "--referrer", "--staged-ready-timeout", "--local-agent"};
    return std::find(known.begin(), known.end(), o) != known.end();
}

namespace {

class Adb {
public:
    Adb(State& state, const AdbRequest& request, Output& out) : state_(state), request_(request), out_(out) {}

    // True when the phone this command works on was lost since the command began with it.
    bool lost() const { return watched_epoch_now_ && *watched_epoch_now_ != watched_epoch_; }

    int run() {
        const auto& args = request_.args;
        std::size_t i = 0;
        while (i < args.size()) {
            const auto& a = args[i];
            if (a == "-s" && i + 1 < args.size()) { serial_ = args[i + 1]; i += 2; }
            else if (a == "-t" && i + 1 < args.size()) { transport_ = std::atoi(args[i + 1].c_str()); i += 2; }
            else if (a == "-d" || a == "-e" || a == "-a") { ++i; }
            else if ((a == "-H" || a == "-P" || a == "-L") && i + 1 < args.size()) { i += 2; }
            else break;
        }
        if (i >= args.size()) {
            out_.err("adb: usage: no command specified\n");
            return 1;
        }
        command_ = std::vector<std::string>(args.begin() + static_cast<long>(i), args.end());
        {
            auto lock = state_.lock();
            state_.expire_offline();
            if (PhoneState* named = serial_.empty() ? nullptr : state_.phone(serial_)) watch(*named);
        }
        const std::optional<CommandFault> fault = matching_fault();
        if (fault && fault->flood_bytes > 0) flood(fault->flood_bytes);
        if (fault && !fault->after) hold(*fault);
        if (out_.cancelled() || lost()) return 1;
        const int status = dispatch();
        if (fault && fault->after) hold(*fault);
        return status;
    }

private:
    int dispatch() {
        const std::string& c = command_[0];
        try {
            if (c == "devices") return devices();
            if (c == "mdns") return mdns();
            if (c == "connect") return connect();
            if (c == "disconnect") return disconnect();
            if (c == "get-state") return get_state();
            if (c == "get-serialno") return get_serialno();
            if (c == "pair") return pair();
            if (c == "push") return push();
            if (c == "forward") return forward();
            if (c == "reverse") return reverse();
            if (c == "install") return install(false);
            if (c == "install-multiple") return install(true);
            if (c == "uninstall") return uninstall();
            if (c == "shell") return shell();
            if (c == "version") return version();
            if (c == "start-server" || c == "kill-server" || c == "wait-for-device") return 0;
        } catch (const Failure& f) {
            out_.err(f.text);
            return 1;
        }
        out_.err("adb: unknown command " + c + "\n");
        return 1;
    }

    // The first command fault whose match begins the command, counted as used.
    std::optional<CommandFault> matching_fault() {
        const std::string line = join(command_, 0);
        auto lock = state_.lock();
        for (auto& f : state_.scenario.faults.commands) {
            if (f.times == 0 || line.rfind(f.match, 0) != 0) continue;
            if (!f.serial.empty() && f.serial != serial_) continue;
            if (f.times > 0) --f.times;
            return f;
        }
        return std::nullopt;
    }

    // A phone that answers with far more than any command prints: 64-byte lines until `bytes`,
    // or until whoever runs the command stops reading.
    void flood(long long bytes) {
        std::string piece;
        for (int i = 0; i < 1024; ++i) piece += std::string(63, 'x') + "\n";
        while (bytes > 0 && !out_.cancelled()) {
            const auto n = static_cast<std::size_t>(std::min<long long>(bytes, static_cast<long long>(piece.size())));
            if (!out_.out(std::string_view(piece).substr(0, n))) return;
            bytes -= static_cast<long long>(n);
        }
    }

    // Delays the command, or holds it until the adb process is killed: before it runs, or
    // (`after`) once it has done its work, as a client that is killed before it reports.
    void hold(const CommandFault& fault) {
        auto end = Clock::now() + std::chrono::milliseconds(fault.delay_ms);
        while (!out_.cancelled() && !lost() && (fault.hang || Clock::now() < end))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    // Waits like a network operation that gets no answer; false when whoever runs the command
    // gave up first.
    bool wait_unanswered(std::chrono::milliseconds limit) {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            if (out_.cancelled()) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    void watch(const PhoneState& phone) {
        if (watched_epoch_now_) return;
        watched_epoch_now_ = &phone.epoch;  // phones are never removed from the state
        watched_epoch_ = phone.epoch;
    }

    // The phone a device command works on, or a failure with adb's text.
    PhoneState& device(const std::string& prefix) {
        std::vector<PhoneState*> online;
        for (auto& [s, p] : state_.phones)
            if (p.connected) online.push_back(&p);
        PhoneState* phone = nullptr;
        if (!serial_.empty()) {
            for (auto* p : online)
                if (p->config.address == serial_) phone = p;
            if (!phone) throw Failure{prefix + "device '" + serial_ + "' not found\n"};
        } else if (transport_ > 0) {
            for (auto* p : online)
                if (p->transport_id == transport_) phone = p;
            if (!phone) throw Failure{prefix + "no device with transport id '" + std::to_string(transport_) + "'\n"};
        } else {
            if (online.empty()) throw Failure{prefix + "no devices/emulators found\n"};
            if (online.size() > 1) throw Failure{prefix + "more than one device/emulator\n"};
            phone = online.front();
        }
        if (phone->config.state == "offline" || State::offline(*phone)) throw Failure{prefix + "device offline\n"};
        watch(*phone);
        if (phone->config.state == "unauthorized")
            throw Failure{prefix + "device unauthorized.\nThis adb server's $ADB_VENDOR_KEYS is not set\n"
                          "Try 'adb kill-server' if that seems wrong.\n"
                          "Otherwise check for a confirmation dialog on your device.\n"};
        return *phone;
    }

    int devices() {
        bool long_form = std::find(command_.begin(), command_.end(), "-l") != command_.end();
        auto lock = state_.lock();
        std::string text = "List of devices attached\n";
        for (const auto& [serial, p] : state_.phones) {
            if (!p.connected) continue;
            const std::string shown = State::listed(p);
            if (!long_form) {
                text += serial + "\t" + shown + "\n";
                continue;
            }
            char head[256];
            std::snprintf(head, sizeof head, "%-22s %s", serial.c_str(), shown.c_str());
            text += head;
            if (!p.config.devpath.empty()) text += " " + p.config.devpath;
            if (shown == "device") {
                std::string model = p.config.model;
                for (auto& c : model)
                    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                text += " product:" + p.config.product + " model:" + model + " device:" + p.config.device;
            }
            text += " transport_id:" + std::to_string(p.transport_id) + "\n";
        }
        text += "\n";
        out_.out(text);
        return 0;
    }

    int mdns() {
        if (command_.size() < 2) {
            out_.err("adb: usage: adb mdns check | services\n");
            return 1;
        }
        if (command_[1] == "check") {
            out_.out("mdns daemon version [Openscreen discovery 0.0.0]\n");
            return 0;
        }
        if (command_[1] != "services") {
            out_.err("adb: usage: adb mdns check | services\n");
            return 1;
        }
        auto lock = state_.lock();
        std::string text = "List of discovered mdns services\n";
        for (const auto& [serial, p] : state_.phones) {
            if (p.config.transport != "wifi") continue;
            if (p.config.advertise) text += p.config.guid + "\t_adb-tls-connect._tcp\t" + serial + "\n";
            if (p.config.pairing_advertise && !p.config.pairing_address.empty())
                text += p.config.guid + "\t_adb-tls-pairing._tcp\t" + p.config.pairing_address + "\n";
            for (const auto& q : p.qr_services) text += q.name + "\t_adb-tls-pairing._tcp\t" + q.address + "\n";
        }
        text += "\n";
        out_.out(text);
        return 0;
    }

    int connect() {
        if (command_.size() != 2) {
            out_.err("adb: usage: adb connect HOST[:PORT]\n");
            return 1;
        }
        std::string address = command_[1];
        if (address.find(':') == std::string::npos) address += ":5555";
        std::string host = address.substr(0, address.rfind(':'));
        std::string verdict;
        // A phone that does not answer (no TCP connection, or no TLS handshake from an unpaired
        // phone) is given up after adb's 10 s, not at once.
        bool unanswered = false;
        int wait_ms = 0;
        {
            auto lock = state_.lock();
            PhoneState* phone = state_.phone(address);
            // A pretend address is a name only: nothing is ever sent to it.
            if (!phone || phone->config.transport != "wifi") {
                verdict = ipv4_host(host) ? "failed to connect to '" + address + "': Connection refused"
                                          : "failed to resolve host: '" + host + "': Name or service not known";
            } else if (phone->connected) {
                verdict = "already connected to " + address;
            } else if (phone->config.connect == "refused") {
                verdict = "failed to connect to '" + address + "': Connection refused";
            } else if (phone->config.connect == "timeout" || State::away(*phone)) {
                verdict = "failed to connect to '" + address + "': Connection timed out";
                unanswered = true;
            } else if (!phone->config.paired) {
                verdict = "failed to connect to " + address;
                unanswered = true;
            } else if (phone->config.connect == "unauthorized") {
                phone->connected = true;
                phone->config.state = "unauthorized";
                phone->transport_id = state_.next_transport_id++;
                verdict = "failed to authenticate to " + address;
            } else {
                phone->connected = true;
                phone->transport_id = state_.next_transport_id++;
                verdict = "connected to " + address;
            }
            wait_ms = state_.scenario.connect_timeout_ms;
            state_.changed.notify_all();
        }
        if (unanswered && !wait_unanswered(std::chrono::milliseconds(wait_ms))) return 1;
        out_.out(verdict + "\n");
        return 0;
    }

    // A transport that goes away takes its forwards and reverse tunnels with it.
    void drop_transport(PhoneState& phone) {
        phone.connected = false;
        phone.retry_until.reset();
        state_.drop_tunnels(phone.config.address);
        end_viewer(state_, phone, "disconnected");
    }

    int disconnect() {
        auto lock = state_.lock();
        if (command_.size() == 1) {
            for (auto& [s, p] : state_.phones)
                if (p.config.transport == "wifi" && p.connected) drop_transport(p);
            out_.out("disconnected everything\n");
            return 0;
        }
        std::string address = command_[1];
        if (address.find(':') == std::string::npos) address += ":5555";
        PhoneState* phone = state_.phone(address);
        if (!phone || !phone->connected) {
            lock.unlock();
            out_.err("error: no such device '" + address + "'\n");
            return 1;
        }
        drop_transport(*phone);
        out_.out("disconnected " + address + "\n");
        return 0;
    }

    int get_state() {
        auto lock = state_.lock();
        try {
            PhoneState& p = device("error: ");
            out_.out(p.config.state + "\n");
        } catch (const Failure& f) {
            throw Failure{f.text};
        }
        return 0;
    }

    int get_serialno() {
        auto lock = state_.lock();
        PhoneState& p = device("error: ");
        out_.out(p.config.address + "\n");
        return 0;
    }

    int pair() {
        if (command_.size() < 2 || command_.size() > 3) {
            out_.err("adb: usage: adb pair HOST[:PORT] [PAIRING CODE]\n");
            return 1;
        }
        const std::string address = command_[1];
        std::string code = command_.size() == 3 ? command_[2] : request_.stdin_line.value_or("");
        auto lock = state_.lock();
        // Something must answer at the address: a phone's pairing service, or at least its
        // connection port. Otherwise adb waits for the handshake until it gives up.
        bool answered = false;
        for (const auto& [serial, p] : state_.phones) {
            if (p.config.transport != "wifi") continue;
            answered = answered || serial == address ||
                       (p.config.pairing_address == address && !p.config.pairing_code.empty());
            for (const auto& q : p.qr_services) answered = answered || q.address == address;
        }
        if (!answered) {
            const int wait_ms = state_.scenario.connect_timeout_ms;
            lock.unlock();
            if (!wait_unanswered(std::chrono::milliseconds(wait_ms))) return 1;
            out_.err("error: protocol fault (couldn't read status message): Success\n");
            return 1;
        }
        for (auto& [serial, p] : state_.phones) {
            if (p.config.transport != "wifi") continue;
            bool ok = false;
            if (!p.config.pairing_address.empty() && p.config.pairing_address == address && !p.config.pairing_code.empty() &&
                code == p.config.pairing_code)
                ok = true;
            for (auto it = p.qr_services.begin(); !ok && it != p.qr_services.end(); ++it)
                if (it->address == address && code == it->password) {
                    p.qr_services.erase(it);  // the phone stops advertising once paired
                    ok = true;
                    break;
                }
            if (ok) {
                p.config.paired = true;
                state_.changed.notify_all();
                out_.out("Successfully paired to " + address + " [guid=" + p.config.guid + "]\n");
                return 0;
            }
        }
        out_.err("error: protocol fault (couldn't read status message): Success\n");
        return 1;
    }

    int push() {
        std::vector<std::string> files;
        for (std::size_t i = 1; i < command_.size(); ++i)
            if (command_[i].rfind("-", 0) != 0 || command_[i] == "-") files.push_back(command_[i]);
        if (files.size() < 2) {
            out_.err("adb: push requires an argument\n");
            return 1;
        }
        std::string remote = files.back();
        files.pop_back();
        {
            auto lock = state_.lock();
            device("adb: ");
        }
        for (const auto& local : files) {
            std::string path = absolute(request_.cwd, local);
            struct stat st{};
            if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
                out_.out("adb: error: cannot stat '" + local + "': No such file or directory\n");
                return 1;
            }
            std::string target = remote;
            static const std::vector<std::string> dirs = {"/data/local/tmp", "/sdcard", "/sdcard/Download"};
            std::string trimmed = target.size() > 1 && target.back() == '/' ? target.substr(0, target.size() - 1) : target;
            if (std::find(dirs.begin(), dirs.end(), trimmed) != dirs.end()) target = trimmed + "/" + basename_of(local);
            bool writable = target.rfind("/data/local/tmp/", 0) == 0 || target.rfind("/sdcard/", 0) == 0;
            if (!writable) {
                std::string reason = target.rfind("/data/", 0) == 0 ? "Permission denied" : "Read-only file system";
                out_.out("adb: error: failed to copy '" + local + "' to '" + remote + "': remote couldn't create file: " +
                         reason + "\n");
                return 1;
            }
            // Read the whole file, as the transfer would.
            auto start = Clock::now();
            std::ifstream in(path, std::ios::binary);
            std::uint64_t size = 0;
            char buffer[65536];
            while (in.read(buffer, sizeof buffer) || in.gcount() > 0) size += static_cast<std::uint64_t>(in.gcount());
            double seconds = std::max(0.001, std::chrono::duration<double>(Clock::now() - start).count());
            {
                auto lock = state_.lock();
                PhoneState& p = device("adb: ");
                p.files[target] = PushedFile{size, local};
                state_.changed.notify_all();
            }
            char line[512];
            if (size == 0) {
                std::snprintf(line, sizeof line, "%s: 1 file pushed, 0 skipped.\n", local.c_str());
            } else {
                std::snprintf(line, sizeof line, "%s: 1 file pushed, 0 skipped. %.1f MB/s (%llu bytes in %.3fs)\n",
                              local.c_str(), static_cast<double>(size) / 1024.0 / 1024.0 / seconds,
                              static_cast<unsigned long long>(size), seconds);
            }
            out_.out(line);
        }
        return 0;
    }

    int forward() {
        auto lock = state_.lock();
        if (command_.size() >= 2 && command_[1] == "--list") {
            std::string text;
            for (const auto& f : state_.forwards) text += f.serial + " " + f.local + " " + f.remote + "\n";
            out_.out(text);
            return 0;
        }
        if (command_.size() >= 2 && command_[1] == "--remove-all") {
            for (auto& f : state_.forwards) f.listener->stop();
            state_.forwards.clear();
            return 0;
        }
        if (command_.size() == 3 && command_[1] == "--remove") {
            auto it = std::find_if(state_.forwards.begin(), state_.forwards.end(),
                                   [&](const Forward& f) { return f.local == command_[2]; });
            if (it == state_.forwards.end()) throw Failure{"adb: error: listener '" + command_[2] + "' not found\n"};
            it->listener->stop();
            state_.forwards.erase(it);
            state_.changed.notify_all();
            return 0;
        }
        bool no_rebind = command_.size() == 4 && command_[1] == "--no-rebind";
        if (command_.size() != 3 && !no_rebind) throw Failure{"adb: usage: adb forward LOCAL REMOTE\n"};
        const std::string local = command_[command_.size() - 2], remote = command_.back();
        PhoneState& phone = device("adb: error: ");
        if (local.rfind("tcp:", 0) != 0) throw Failure{"adb: error: cannot bind listener: unknown socket '" + local + "'\n"};
        if (remote.rfind("localabstract:", 0) != 0 && remote.rfind("tcp:", 0) != 0)
            throw Failure{"adb: error: unknown socket '" + remote + "'\n"};
        auto port_number = std::atoi(local.c_str() + 4);
        if (local != "tcp:0") {
            auto it = std::find_if(state_.forwards.begin(), state_.forwards.end(),
                                   [&](const Forward& f) { return f.local == local; });
            if (it != state_.forwards.end()) {
                if (no_rebind) throw Failure{"adb: error: cannot rebind existing socket\n"};
                it->serial = phone.config.address;
                it->remote = remote;
                return 0;
            }
        }
        int fd = listen_loopback(static_cast<std::uint16_t>(port_number));
        if (fd < 0) throw Failure{"adb: error: cannot bind listener: Address already in use\n"};
        auto listener = std::make_shared<Listener>();
        listener->fd = fd;
        listener->port = local_port(fd);
        std::string actual = "tcp:" + std::to_string(listener->port);
        state_.forwards.push_back(Forward{phone.config.address, actual, remote, listener});
        start_forward_acceptor(state_, listener);
        state_.changed.notify_all();
        out_.out(std::to_string(listener->port) + "\n");
        return 0;
    }

    int reverse() {
        auto lock = state_.lock();
        PhoneState& phone = device("adb: error: ");
        if (command_.size() >= 2 && command_[1] == "--list") {
            std::string text;
            for (const auto& r : state_.reverses)
                if (r.serial == phone.config.address) text += "(reverse) " + r.remote + " " + r.local + "\n";
            out_.out(text);
            return 0;
        }
        if (command_.size() >= 2 && command_[1] == "--remove-all") {
            for (auto it = state_.reverses.begin(); it != state_.reverses.end();) {
                if (it->serial == phone.config.address) {
                    it->listener->stop();
                    it = state_.reverses.erase(it);
                } else {
                    ++it;
                }
            }
            return 0;
        }
        if (command_.size() == 3 && command_[1] == "--remove") {
            auto it = std::find_if(state_.reverses.begin(), state_.reverses.end(), [&](const Reverse& r) {
                return r.remote == command_[2] && r.serial == phone.config.address;
            });
            if (it == state_.reverses.end()) throw Failure{"adb: error: listener '" + command_[2] + "' not found\n"};
            it->listener->stop();
            state_.reverses.erase(it);
            state_.changed.notify_all();
            return 0;
        }
        bool no_rebind = command_.size() == 4 && command_[1] == "--no-rebind";
        if (command_.size() != 3 && !no_rebind) throw Failure{"adb: usage: adb reverse REMOTE LOCAL\n"};
        const std::string remote = command_[command_.size() - 2], local = command_.back();
        if (remote.rfind("tcp:", 0) != 0 || local.rfind("tcp:", 0) != 0)
            throw Failure{"adb: error: the simulated phone supports tcp:PORT reverse tunnels only\n"};
        auto it = std::find_if(state_.reverses.begin(), state_.reverses.end(), [&](const Reverse& r) {
            return r.remote == remote && r.serial == phone.config.address;
        });
        if (it != state_.reverses.end()) {
            if (no_rebind) throw Failure{"adb: error: cannot rebind existing socket\n"};
            it->local = local;
            return 0;
        }
        int fd = listen_loopback(0);
        if (fd < 0) throw Failure{"adb: error: cannot bind listener: Address already in use\n"};
        auto listener = std::make_shared<Listener>();
        listener->fd = fd;
        listener->port = local_port(fd);
        state_.reverses.push_back(Reverse{phone.config.address, remote, local, listener});
        start_reverse_acceptor(state_, listener);
        state_.changed.notify_all();
        out_.out(remote.substr(4) + "\n");
        return 0;
    }

    int install(bool multiple) {
        bool replace = false;
        std::vector<std::string> files;
        std::string unknown;  // the first option neither adb nor the package manager knows
        for (std::size_t i = 1; i < command_.size(); ++i) {
            const std::string& a = command_[i];
            if (a == "-r") replace = true;
            else if (install_option_with_value(a)) ++i;
            else if (a.size() > 1 && a[0] == '-') {
                if (!install_option(a) && unknown.empty()) unknown = a;
            } else {
                files.push_back(a);
            }
        }
        if (files.empty() || (!multiple && files.size() != 1)) {
            out_.err(multiple ? "adb: need APK file on command line\n" : "adb: install requires an apk argument\n");
            return 1;
        }
        {
            auto lock = state_.lock();
            device("adb: ");
        }
        for (const auto& f : files) {
            struct stat st{};
            if (::stat(absolute(request_.cwd, f).c_str(), &st) != 0) {
                out_.err("adb: failed to stat " + f + ": No such file or directory\n");
                return 1;
            }
        }
        if (!multiple) out_.out("Performing Streamed Install\n");
        // adb hands unknown options to the package manager, whose shell command throws.
        if (!unknown.empty()) {
            if (multiple) out_.err("adb: failed to create session\n" + pm_option_exception("install-create", unknown));
            else out_.err("adb: failed to install " + files[0] + ": " + pm_option_exception("install", unknown) + "\n");
            return 1;
        }
        auto fail = [&](const std::string& failure) {
            if (multiple) out_.err("adb: failed to finalize session\nFailure [" + failure + "]\n");
            else out_.err("adb: failed to install " + files[0] + ": Failure [" + failure + "]\n\n");
            return 1;
        };
        auto info = read_apk(absolute(request_.cwd, files[0]));
        const std::optional<std::string> digest = sha256_file_hex(absolute(request_.cwd, files[0]));
        auto lock = state_.lock();
        PhoneState& phone = device("adb: ");
        if (!state_.scenario.faults.install_failure.empty()) return fail(state_.scenario.faults.install_failure);
        if (!info)
            return fail("INSTALL_PARSE_FAILED_NOT_APK: Failed to parse /data/app/vmdl1392702.tmp/base.apk: "
                        "Failed to load asset path /data/app/vmdl1392702.tmp/base.apk");
        auto existing = phone.packages.find(info->package);
        if (existing != phone.packages.end() && !replace)
            return fail("INSTALL_FAILED_ALREADY_EXISTS: Attempt to re-install " + info->package +
                        " without first uninstalling.");
        AppConfig app;
        app.package = info->package;
        std::string last = info->package.substr(info->package.rfind('.') + 1);
        if (!last.empty()) last[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(last[0])));
        app.label = !info->label.empty() ? info->label : existing != phone.packages.end() ? existing->second.app.label : last;
        app.color = static_cast<std::uint32_t>(std::hash<std::string>{}(app.package) & 0x7f7f7f) + 0x202020;
        for (std::size_t i = 1; i < files.size(); ++i) app.splits.push_back("split_" + std::to_string(i) + ".apk");
        // Android ends an app's process when it updates the app.
        if (existing != phone.packages.end() && app.package == kViewerPackage) end_viewer(state_, phone, "updated");
        State::add_installed(phone, app, true);
        if (digest) phone.packages[app.package].base_sha256 = *digest;
        state_.changed.notify_all();
        out_.out("Success\n");
        return 0;
    }

    int uninstall() {
        std::vector<std::string> rest(command_.begin() + 1, command_.end());
        bool keep = std::find(rest.begin(), rest.end(), "-k") != rest.end();
        {
            auto lock = state_.lock();
            device("adb: ");
        }
        if (keep) {
            out_.out("The -k option uninstalls the application while retaining the data/cache.\n"
                     "At the moment, there is no way to remove the remaining data.\n"
                     "You will have to reinstall the application with the same signature, and fully uninstall it.\n"
                     "If you truly wish to continue, execute 'adb shell cmd package uninstall -k'.\n");
            return 1;
        }
        if (rest.empty()) {
            out_.err("adb: usage: adb uninstall [-k] PACKAGE\n");
            return 1;
        }
        return run_shell_line(state_, serial_of_device(), "cmd package uninstall " + rest.back(), out_);
    }

    std::string serial_of_device() {
        auto lock = state_.lock();
        return device("adb: ").config.address;
    }

    int shell() {
        std::size_t i = 1;
        bool pty = false;
        while (i < command_.size() && command_[i].size() > 1 && command_[i][0] == '-') {
            const auto& o = command_[i];
            if (o == "-t" || o == "-tt") pty = true;
            if (o == "-e" && i + 1 < command_.size()) ++i;
            if (o == "-x" || o == "-T" || o == "-n") {}
            ++i;
        }
        std::string serial = serial_of_device();
        if (pty || i >= command_.size()) {
            // The adb process runs terminals itself; reaching here means it could not.
            out_.err("adb: the simulated phone needs a terminal for an interactive shell\n");
            return 1;
        }
        PhoneOutput phone_out(out_, [this] { return lost(); });
        return run_shell_line(state_, serial, join(command_, i), phone_out);
    }

    int version() {
        utsname u{};
        ::uname(&u);
        out_.out(std::string("Android Debug Bridge version 1.0.41\nVersion 36.0.2-phonesim\nInstalled as ") +
                 request_.exe + "\nRunning on Linux " + u.release + " (" + u.machine + ")\n");
        return 0;
    }

    State& state_;
    const AdbRequest& request_;
    Output& out_;
    // The epoch of the phone the command works on, once known, and its value then.
    const std::atomic<std::uint64_t>* watched_epoch_now_ = nullptr;
    std::uint64_t watched_epoch_ = 0;
    std::string serial_;
    int transport_ = 0;
    std::vector<std::string> command_;
};

}  // namespace

int run_adb(State& state, const AdbRequest& request, Output& out, bool* lost) {
    Adb adb(state, request, out);
    const int status = adb.run();
    if (lost) *lost = adb.lost();
    return status;
}

}  // namespace calvorinth::phonesim
