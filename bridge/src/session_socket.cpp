// The session WebSocket /ws/{id}: start or resume, the browser's messages and the way out.
#include "session_socket.hpp"

#include "bridge.hpp"
#include "constants.hpp"
#include "failure.hpp"
#include "input_checks.hpp"
#include "input_encoder.hpp"
#include "logging.hpp"
#include "session.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/write.hpp>

#include <deque>

namespace calvorinth::bridge {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using namespace asio::experimental::awaitable_operators;

namespace {

// Rotation, resize and visibility messages waiting for the session's settings lock; a page
// that sends more than this before the phone catches up gets a warning instead of a queue.
constexpr int kMaxPendingSettings = 8;
constexpr std::string_view kTooManySettings = "Terlalu banyak perubahan tampilan tertunda. Coba lagi sebentar.";

const json::value& member(const json::object& message, std::string_view key) {
    static const json::value missing;
    const json::value* found = message.if_contains(key);
    return found ? *found : missing;
}

std::string shown_text(const std::exception& failure) {
    std::string text = failure.what();
    return text.empty() ? std::string(text::kTimeout) : text;
}

asio::awaitable<void> warn(WsChannel& channel, std::string text) {
    {
        json::object message_{{"type", "warning"}, {"message", std::move(text)}};
        co_await channel.send_text(std::move(message_));
    }
}

// One rotate, resize or visibility change, in turn with the others of the session.
asio::awaitable<void> settings_change(std::shared_ptr<Session> session, std::shared_ptr<WsChannel> channel,
                                      json::object message) {
    struct Done {
        Session& session;
        ~Done() { --session.pending_settings; }
    } done{*session};
    std::optional<std::string> refusal;
    bool control_broken = false;
    try {
        auto held = co_await session->settings_lock.lock();
        const std::string_view type = message.at("type").get_string();
        if (session->closed) co_return;
        if (type == "rotate") {
            co_await session->rotate(member(message, "orientation"));
        } else if (type == "resize") {
            session->layout_policy = std::string(message.at("layoutPolicy").get_string());
            co_await session->resize(member(message, "width"), member(message, "height"));
        } else {
            co_await session->set_visibility(member(message, "visible"));
        }
    } catch (const boost::system::system_error& failure) {
        if (failure.code() == asio::error::operation_aborted) throw;
        refusal = shown_text(failure);
    } catch (const ControlFailure&) {
        control_broken = true;
    } catch (const std::exception& failure) {
        refusal = shown_text(failure);
    }
    // The phone can no longer take input: the session ends now, not at the page's next message.
    if (control_broken) co_await session->control_failed();
    else if (refusal && channel->is_open()) co_await warn(*channel, *refusal);
}

// Handles one message from the page. Refusals throw UserFailure (answered with a warning);
// a broken control socket throws ControlFailure.
asio::awaitable<void> handle(Session& session, WsChannel& channel, std::shared_ptr<WsChannel> shared,
                             json::object& message) {
    const json::value& type_value = member(message, "type");
    const std::string type = type_value.is_string() ? std::string(type_value.get_string()) : std::string();

    if (type == "ack") {
        const auto count = number(member(message, "count"), 1, 8);
        session.video_in_flight = std::max<long>(0, session.video_in_flight - count);
        // Frames held back for want of a key frame ask for one; the key frame that follows a
        // configuration just relayed is on its way (asking would restart the encoder).
        if (session.waiting_key && !session.config_sent) co_await session.request_keyframe();
        co_return;
    }
    if (type == "audioAck") {
        const auto count = number(member(message, "count"), 1, 8);
        session.audio_in_flight = std::max<long>(0, session.audio_in_flight - count);
        co_return;
    }
    if (type == "rotate" || type == "resize" || type == "visibility") {
        if (type == "resize") {
            const json::value* policy = message.if_contains("layoutPolicy");
            if (!policy) {
                message["layoutPolicy"] = session.layout_policy;
            } else if (!policy->is_string() || !is_layout_policy(policy->get_string())) {
                throw UserFailure(std::string(kLayoutPolicyRefused));
            }
        }
        if (session.pending_settings >= kMaxPendingSettings) throw UserFailure(std::string(kTooManySettings));
        ++session.pending_settings;
        session.spawn_task(settings_change(session.shared_from_this(), std::move(shared), std::move(message)));
        co_return;
    }
    if (type == "resetVideo") {
        session.waiting_key = true;
        session.config_sent = false;
        co_await session.request_keyframe();
        co_return;
    }
    const json::value& key = member(message, "key");
    if (type == "key" && !session.mirror() && key.is_int64() &&
        (key.get_int64() == kKeyHome || key.get_int64() == kKeyRecentApps)) {
        {
            json::object message_{
            {"type", "desktopAction"}, {"action", key.get_int64() == kKeyHome ? "minimize" : "launcher"}};
            co_await channel.send_text(std::move(message_));
        }
        co_return;
    }
    co_await session.write_control(control(message, session.width, session.height));
    if (type == "key" && key.is_int64() && key.get_int64() == kKeyBack) session.check_after_back();
}

// A new socket takes over a running session.
asio::awaitable<void> resume(Session& session, const std::shared_ptr<WsChannel>& channel) {
    session.video_in_flight = 0;
    session.audio_in_flight = 0;
    session.config_sent = false;
    session.waiting_key = true;
    {
        json::object message_{{"type", "connected"},
                                             {"device", "Android"},
                                             {"package", session.package},
                                             {"resumed", true},
                                             {"orientation", session.orientation_status}};
        co_await channel->send_text(std::move(message_));
    }
    {
        json::object message_{{"type", "size"}, {"width", session.width}, {"height", session.height}};
        co_await channel->send_text(std::move(message_));
    }
    if (session.audio && session.audio_codec == "opus" && !session.audio_config.empty()) {
        ++session.audio_in_flight;
        co_await channel->send_binary(asio::buffer(session.audio_config));
    }
    co_await session.request_keyframe();
}

// The page's messages while the session starts. The relay runs during the start, so the
// acknowledgements are applied as they come (unread, they would hold back every packet after
// the first few); every other message waits for the end of the start, in order.
struct StartGate {
    static constexpr std::size_t kMaxHeld = 64;

    explicit StartGate(asio::any_io_executor executor) : opened(executor, asio::steady_timer::time_point::max()) {}

    // The start is over: the reader handles every message from now on.
    void open_up() {
        open = true;
        opened.cancel();
    }
    // The start failed: the held messages are dropped and the reader stops.
    void fail() {
        failed = true;
        opened.cancel();
    }

    bool open = false;
    bool failed = false;
    std::deque<json::object> held;
    asio::steady_timer opened;  // cancelled when the gate opens or the start fails
};

bool is_acknowledgement(const json::object& message) {
    const json::value* type = message.if_contains("type");
    return type && type->is_string() && (type->get_string() == "ack" || type->get_string() == "audioAck");
}

// Handles one message; answers a refusal with a warning. False when the session cannot go on
// (the error message has then been sent). A session failing on another path is left to that
// failure, which tells the page and closes the socket.
asio::awaitable<bool> handle_message(const std::shared_ptr<Session>& session, const std::shared_ptr<WsChannel>& channel,
                                     json::object& message) {
    // A failing session takes no more messages: its failure tells the page and closes the socket.
    if (session->fatal) co_return true;
    std::optional<std::string> refusal;
    bool control_broke = false;
    try {
        co_await handle(*session, *channel, channel, message);
    } catch (const UserFailure& failure) {
        refusal = shown_text(failure);
    } catch (const ControlFailure&) {
        control_broke = true;
    } catch (const boost::system::system_error& failure) {
        if (failure.code() == asio::error::operation_aborted) throw;
        refusal = shown_text(failure);
    } catch (const std::exception& failure) {
        // Whatever else a message causes is refused like any bad message.
        refusal = shown_text(failure);
    }
    if (control_broke) {
        // The phone can no longer take input: the session cannot go on. When the whole server
        // went away, the video reader's failure tells the page.
        const bool told = co_await session->stream_ended_too();
        if (told) co_return true;
        session->fatal = true;
        {
            std::string text = co_await session->ending_message(std::string(kSessionFailed));
            json::object message_{{"type", "error"}, {"message", std::move(text)}};
            co_await channel->send_text(std::move(message_));
        }
        co_return false;
    }
    if (refusal) co_await warn(*channel, *refusal);
    co_return true;
}

// Reads the page's messages until the socket ends or the session cannot go on. Before the gate
// opens, acknowledgements are handled and the rest held (when kMaxHeld are held, reading waits
// for the gate).
asio::awaitable<void> read_messages(std::shared_ptr<Session> session, std::shared_ptr<WsChannel> channel,
                                    std::shared_ptr<StartGate> gate) {
    while (auto text = co_await channel->read_text()) {
        json::value parsed;
        if (auto problem = parse_json(*text, parsed)) {
            co_await warn(*channel, *problem);
            continue;
        }
        if (!parsed.is_object()) {
            co_await warn(*channel, std::string(text::kInvalidRequest));
            continue;
        }
        json::object& message = parsed.get_object();
        if (!gate->open && !is_acknowledgement(message)) {
            if (gate->held.size() < StartGate::kMaxHeld) {
                gate->held.push_back(std::move(message));
                continue;
            }
            if (!gate->failed) co_await gate->opened.async_wait(asio::as_tuple(asio::use_awaitable));
            if (!gate->open) co_return;
        }
        if (!co_await handle_message(session, channel, message)) co_return;
    }
}

// Starts or resumes the session, then handles the messages held meanwhile and opens the gate.
// A failure is sent to the page and closes the socket (which ends the reader).
asio::awaitable<void> start_session(std::shared_ptr<Session> session, std::shared_ptr<WsChannel> channel,
                                    std::shared_ptr<StartGate> gate) {
    // Cancelled (the socket's end or the bridge's shutdown), it still tells the page and closes.
    co_await asio::this_coro::throw_if_cancelled(false);
    std::optional<std::string> failure;
    bool control_broke = false;
    try {
        if (!session->process) co_await session->start();
        else co_await resume(*session, channel);
    } catch (const boost::system::system_error& error) {
        failure = error.code() == asio::error::operation_aborted ? std::string() : shown_text(error);
    } catch (const ControlFailure&) {
        failure = std::string();
        control_broke = true;
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (control_broke || (failure && session->process && session->process->exit_code())) {
        // When the whole server went away, the video reader's failure tells the page and
        // closes the socket: its message says more.
        bool told = session->fatal;
        if (!told) told = co_await session->stream_ended_too();
        if (told) {
            gate->fail();
            co_return;
        }
    }
    if (failure) {
        session->fatal = true;
        if (failure->empty()) failure = std::string(kSessionFailed);
        failure = co_await session->ending_message(std::move(*failure));
        {
            json::object message_{{"type", "error"}, {"message", *failure}};
            co_await channel->send_text(std::move(message_));
        }
        gate->fail();
        co_await channel->close(websocket::close_code::internal_error);
        co_return;
    }
    // Messages that come while the held ones are handled join the queue, so the order stays.
    while (!gate->held.empty()) {
        json::object message = std::move(gate->held.front());
        gate->held.pop_front();
        if (!co_await handle_message(session, channel, message)) {
            gate->fail();
            co_await channel->close(websocket::close_code::internal_error);
            co_return;
        }
    }
    gate->open_up();
}

asio::awaitable<void> refuse(beast::tcp_stream& stream) {
    Response reply = text_reply(http::status::not_found, "404: Not Found");
    reply.keep_alive(false);
    co_await http::async_write(stream, reply, asio::as_tuple(asio::use_awaitable));
    boost::system::error_code ignored;
    stream.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    stream.socket().close(ignored);
}

}  // namespace

asio::awaitable<void> session_socket(RequestContext& context, beast::tcp_stream& stream) {
    co_await asio::this_coro::throw_if_cancelled(false);
    Bridge& bridge = context.bridge;
    std::shared_ptr<Session> session = bridge.find_session(context.params.at(0));
    // A session still starting keeps its socket slot until the start is over, even when the
    // socket that started it has gone.
    if (!session || session->closed || (session->ws && session->ws->in_use()) || session->start_running()) {
        co_await refuse(stream);
        co_return;
    }

    auto channel = std::make_shared<WsChannel>(std::move(stream));
    const Protection protection = protect(context.facts, {bridge.token(), bridge.allowed_origins});
    const std::string path = context.facts.path;
    // A socket that never completes its upgrade leaves the reaping clock as it was.
    const std::optional<SteadyTime> detached_before = session->detached_at;
    session->ws = channel;
    session->detached_at.reset();
    bool accepted = true;
    // Named, not a temporary: GCC 12 mishandles capturing lambdas inside co_await expressions.
    const WsChannel::Decorator decorate = [&bridge, protection, path](websocket::response_type& reply) {
        add_reply_headers(reply, protection, path, bridge.allowed_origins, true);
    };
    try {
        co_await channel->accept(context.request, decorate);
    } catch (const std::exception&) {
        accepted = false;
    }
    if (!accepted) {
        if (session->ws == channel) {
            session->ws.reset();
            session->detached_at = detached_before;
        }
        co_return;
    }

    if (!session->closed) {
        auto gate = std::make_shared<StartGate>(co_await asio::this_coro::executor);
        co_await ((start_session(session, channel, gate) && read_messages(session, channel, gate)) ||
                  channel->heartbeat());
    }

    // On the way out: only the current socket detaches the session.
    if (session->ws == channel) {
        session->ws.reset();
        session->detached_at = std::chrono::steady_clock::now();
    }
    if (session->fatal || !session->process) co_await session->close();
    co_await channel->close(session->fatal ? websocket::close_code::internal_error : websocket::close_code::normal);
    co_await channel->finish();
}

}  // namespace calvorinth::bridge
