#include "adbd_transport.hpp"

#include "adbd_child.hpp"
#include "adbd_services.hpp"

#include "common/random.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace calvorinth::phonesim::adbd {

bool tracing() {
    static const bool on = std::getenv("PHONE_SIM_ADBD_TRACE") != nullptr;
    return on;
}

namespace {

// A service that answers once and closes (`reverse:`).
class ReplyStream : public Stream {
public:
    ReplyStream(std::shared_ptr<Transport> t, std::uint32_t local, std::uint32_t remote, std::string reply)
        : Stream(std::move(t), local, remote), reply_(std::move(reply)) {}
    void start() override {
        send(reply_);
        finish();
    }

protected:
    bool consume(std::string_view) override { return true; }

private:
    const std::string reply_;
};

std::string length_prefixed(const std::string& text) {
    char length[5];
    std::snprintf(length, sizeof length, "%04x", unsigned(text.size() & 0xffff));
    return length + text;
}

}  // namespace

void Stream::deliver(std::string data) {
    std::lock_guard lock(mutex_);
    if (closed_ || close_after_pump_) return;
    inbox_.push_back(std::move(data));
    if (pumping_) return;
    pumping_ = true;
    std::thread([self = shared_from_this()] { self->pump(); }).detach();
}

void Stream::pump() {
    for (;;) {
        std::string data;
        bool closing = false;
        {
            std::lock_guard lock(mutex_);
            if (inbox_.empty() || closed_) {
                pumping_ = false;
                if (!close_after_pump_) return;
                close_after_pump_ = false;
                closed_ = true;
                closing = true;
            } else {
                data = std::move(inbox_.front());
                inbox_.pop_front();
            }
        }
        if (closing) {
            host_closed();
            return;
        }
        if (!consume(data)) {
            finish();
            return;
        }
        bool acknowledge;
        {
            std::lock_guard lock(mutex_);
            acknowledge = !host_gone_;
        }
        if (acknowledge) transport_->send(Message{adb::kOkay, local_, remote(), {}});
    }
}

void Stream::okay(std::uint32_t remote) {
    bool opened = false;
    {
        std::lock_guard lock(mutex_);
        if (remote_ == 0) {
            remote_ = remote;
            opened = true;
        }
        ready_ = true;
        changed_.notify_all();
    }
    if (opened) start();
}

void Stream::closed_by_host() {
    {
        std::lock_guard lock(mutex_);
        finished_ = true;  // the host has closed its end: nothing to answer
        host_gone_ = true;
        changed_.notify_all();
        // Data the host sent before closing is still written out first.
        if (pumping_) {
            close_after_pump_ = true;
            return;
        }
        closed_ = true;
    }
    host_closed();
}

bool Stream::send(std::string_view data) {
    const std::size_t piece = transport_->max_payload();
    while (!data.empty()) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return ready_ || closed_ || host_gone_; });
        if (closed_ || host_gone_) return false;
        ready_ = false;
        lock.unlock();
        std::size_t n = std::min(piece, data.size());
        if (!transport_->send(Message{adb::kWrte, local_, remote(), std::string(data.substr(0, n))})) return false;
        data.remove_prefix(n);
    }
    return true;
}

void Stream::finish() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        changed_.notify_all();
        if (finished_) return;
        finished_ = true;
    }
    transport_->send(Message{adb::kClse, local_, remote(), {}});
    transport_->forget(local_);
}

bool Transport::read_message(adb::Header& header, std::string& payload) {
    unsigned char bytes[adb::kHeaderSize];
    if (!read_exact(fd_, bytes, sizeof bytes)) {
        if (tracing()) std::fprintf(stderr, "adbd: the connection ended or broke\n");
        return false;
    }
    auto decoded = adb::decode_header(bytes, adb::kMaxPayload);
    if (!decoded) {
        if (tracing()) std::fprintf(stderr, "adbd: a broken header\n");
        return false;
    }
    header = *decoded;
    payload.assign(header.length, '\0');
    if (header.length > 0 && !read_exact(fd_, payload.data(), payload.size())) return false;
    // Until both sides speak the newer version a payload's checksum is checked; a host that
    // already speaks it (reconnecting) sends zero there from the start.
    if (version_ < adb::kVersionSkipChecksum && header.check != 0 && header.check != adb::checksum(payload)) {
        return false;
    }
    return true;
}
void Transport::open_stream(std::uint32_t remote, std::string service) {
    while (!service.empty() && service.back() == '\0') service.pop_back();
    // A phone off the network runs nothing, even in the moment before its connection is seen to
    // drop: the connection breaks, as its watcher would break it.
    if (const auto seen = options_.state(); seen && seen->rfind("device ", 0) != 0) {
        if (tracing()) std::fprintf(stderr, "adbd: the phone is away: %s", seen->c_str());
        drop();
        return;
    }
    const std::uint32_t local = next_local_++;
    std::shared_ptr<Stream> stream =
        service.rfind("reverse:", 0) == 0
            ? std::make_shared<ReplyStream>(shared_from_this(), local, remote, reverse(service.substr(8)))
            : open_service(shared_from_this(), local, remote, service);
    if (!stream) {
        send(Message{adb::kClse, 0, remote, {}});
        return;
    }
    {
        std::lock_guard lock(streams_mutex_);
        streams_[local] = stream;
    }
    send(Message{adb::kOkay, local, remote, {}});
    stream->start();
}

void Transport::open_to_host(int fd, const std::string& destination) {
    const std::uint32_t local = next_local_++;
    auto stream = host_connection(shared_from_this(), local, fd);
    {
        std::lock_guard lock(streams_mutex_);
        streams_[local] = stream;
    }
    send(Message{adb::kOpen, local, 0, destination + '\0'});
}

void Transport::remove_reverse(const std::string& device_spec) {
    Reverse removed;
    {
        std::lock_guard lock(reverses_mutex_);
        auto it = reverses_.find(device_spec);
        if (it == reverses_.end()) return;
        removed = it->second;
        reverses_.erase(it);
    }
    {
        std::lock_guard lock(opening_mutex_);
        removed.listener->open = false;
    }
    std::string output;
    run_collect({options_.adb, "-s", options_.serial, "reverse", "--remove", device_spec}, output);
    ::shutdown(removed.listener->fd, SHUT_RDWR);  // ends its accept loop
}

std::string Transport::reverse(const std::string& request) {
    const std::string okay = "OKAY", fail = "FAIL";
    if (request == "list-forward") {
        std::string list;
        std::lock_guard lock(reverses_mutex_);
        // The device names the host's connection after its socket, as adbd does ("host-N").
        for (const auto& [device_spec, entry] : reverses_)
            list += "host-" + std::to_string(fd_) + " " + device_spec + " " + entry.host_spec + "\n";
        // The list alone: the host's server has already said OKAY for the stream.
        return length_prefixed(list);
    }
    if (request == "killforward-all") {
        std::vector<std::string> all;
        {
            std::lock_guard lock(reverses_mutex_);
            for (const auto& [device_spec, entry] : reverses_) all.push_back(device_spec);
        }
        for (const auto& device_spec : all) remove_reverse(device_spec);
        return okay;
    }
    if (request.rfind("killforward:", 0) == 0) {
        const std::string device_spec = request.substr(12);
        {
            std::lock_guard lock(reverses_mutex_);
            if (!reverses_.count(device_spec)) return fail + length_prefixed("listener '" + device_spec + "' not found");
        }
        remove_reverse(device_spec);
        return okay;
    }
    if (request.rfind("forward:", 0) != 0) return fail + length_prefixed("unknown reverse request");
    std::string specs = request.substr(8);
    const bool no_rebind = specs.rfind("norebind:", 0) == 0;
    if (no_rebind) specs.erase(0, 9);
    const auto semicolon = specs.find(';');
    if (semicolon == std::string::npos) return fail + length_prefixed("malformed forward spec '" + specs + "'");
    std::string device_spec = specs.substr(0, semicolon);
    const std::string host_spec = specs.substr(semicolon + 1);
    if (device_spec.rfind("tcp:", 0) != 0 || host_spec.rfind("tcp:", 0) != 0)
        return fail + length_prefixed("cannot bind listener: unsupported socket spec '" + device_spec + "'");
    {
        std::lock_guard lock(reverses_mutex_);
        if (reverses_.count(device_spec) && no_rebind) return fail + length_prefixed("cannot rebind existing socket");
    }
    remove_reverse(device_spec);

    const int fd = listen_loopback(0);
    if (fd < 0) return fail + length_prefixed("cannot bind listener: " + std::string(std::strerror(errno)));
    auto listener = std::make_shared<Listener>(fd);
    std::string output;
    std::vector<std::string> argv{options_.adb, "-s", options_.serial, "reverse", device_spec,
                                  "tcp:" + std::to_string(local_port(fd))};
    if (run_collect(argv, output) != 0) {
        std::string reason = output.substr(0, output.find('\n'));
        if (reason.rfind("adb: error: ", 0) == 0) reason.erase(0, 12);
        return fail + length_prefixed(reason);
    }
    const std::string port = output.substr(0, output.find('\n'));
    if (device_spec == "tcp:0") device_spec = "tcp:" + port;
    {
        std::lock_guard lock(reverses_mutex_);
        reverses_[device_spec] = Reverse{host_spec, listener};
    }
    std::thread([weak = weak_from_this(), listener, host_spec] {
        for (;;) {
            int fd = ::accept4(listener->fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR) continue;
                break;
            }
            auto transport = weak.lock();
            if (!transport) {
                ::close(fd);
                break;
            }
            std::lock_guard lock(transport->opening_mutex_);
            if (!listener->open) {
                ::close(fd);
                break;
            }
            transport->open_to_host(fd, host_spec);
        }
    }).detach();
    return okay + length_prefixed(port);
}

void Transport::run() {
    adb::Header header{};
    std::string payload;
    while (read_message(header, payload)) {
        if (tracing()) {
            std::fprintf(stderr, "adbd: %.4s %u %u (%zu bytes)\n", reinterpret_cast<const char*>(&header.command),
                         header.arg0, header.arg1, payload.size());
        }
        switch (header.command) {
        case adb::kCnxn:
            version_ = std::min(header.arg0, adb::kVersionSkipChecksum);
            max_payload_ = std::clamp<std::uint32_t>(header.arg1, 4096, adb::kMaxPayload);
            // An authorised key: the host signs the token and the device accepts the signature.
            send(Message{adb::kAuth, adb::kAuthToken, 0, secure_random_bytes(20)});
            break;
        case adb::kAuth:
            if (header.arg0 == adb::kAuthSignature || header.arg0 == adb::kAuthPublicKey) {
                online_ = true;
                send(Message{adb::kCnxn, version_, adb::kMaxPayload, options_.banner});
            }
            break;
        case adb::kOpen:
            if (online_) open_stream(header.arg0, payload);
            break;
        case adb::kOkay:
            if (auto s = find(header.arg1)) s->okay(header.arg0);
            break;
        case adb::kWrte:
            if (auto s = find(header.arg1)) s->deliver(std::move(payload));
            break;
        case adb::kClse:
            if (auto s = find(header.arg1)) {
                forget(header.arg1);
                s->closed_by_host();
            }
            break;
        default:
            break;
        }
    }
    if (tracing()) std::fprintf(stderr, "adbd: connection ended\n");
    std::map<std::uint32_t, std::shared_ptr<Stream>> streams;
    {
        std::lock_guard lock(streams_mutex_);
        streams.swap(streams_);
    }
    for (auto& [id, stream] : streams) stream->closed_by_host();
    // The connection's reverse tunnels end with it.
    reverse("killforward-all");
}


}  // namespace calvorinth::phonesim::adbd
