// The media relay of a running session: the video and audio readers that pass the phone's
// packets to the browser (or drop them, counted, when the browser falls behind), the control
// socket's drain, and the writes to the control socket.
#include "bridge.hpp"
#include "common/settle.hpp"
#include "failure.hpp"
#include "input_encoder.hpp"
#include "logging.hpp"
#include "session.hpp"
#include "socket_reader.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <cstring>

namespace calvorinth::bridge {
namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr char kVideoFrame = 1;
constexpr char kRawAudioFrame = 2;
constexpr char kOpusFrame = 3;
constexpr std::size_t kControlChunk = 4096;

constexpr std::string_view kStreamBroken = "Saluran HP terputus. Gunakan Buka ulang sesi. ";
constexpr std::string_view kNoAudio = "HP tidak menyediakan audio; video tetap berjalan.";
constexpr std::string_view kAudioFailed = "Encoder audio HP gagal.";
constexpr std::string_view kAudioEndedTheServer =
    "Encoder audio HP gagal, dan server scrcpy ikut berhenti. Buka ulang sesi tanpa suara.";
constexpr std::string_view kAudioCodecLate = "HP tidak mengirim codec audio dalam 15 detik.";
// How long the audio socket may take to name its codec, as the video socket its metadata.
constexpr auto kAudioCodecLimit = std::chrono::seconds(15);
constexpr std::string_view kAudioStopped = "Audio berhenti: ";
constexpr std::string_view kStreamEnded = "Aliran HP berakhir.";
// When the video stream breaks, how long the audio socket may take to say its encoder failed.
constexpr auto kAudioReasonWait = std::chrono::seconds(1);

// Reads exactly the buffer; the end of the stream or a socket error throws with a readable text.
asio::awaitable<void> read_exactly(SocketReader& reader, asio::mutable_buffer buffer) {
    const boost::system::error_code ec = co_await reader.read(buffer);
    if (!ec) co_return;
    if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
    if (ec == asio::error::eof) throw UserFailure(std::string(kStreamEnded), "StreamError");
    throw UserFailure(ec.message(), "StreamError");
}

std::string failure_text(const std::exception& failure) {
    std::string text = failure.what();
    return text.empty() ? "Operasi melewati batas waktu." : text;
}

}  // namespace

asio::awaitable<void> Session::write_control(std::string bytes) {
    auto self = shared_from_this();
    if (control_broken_) throw ControlFailure("Saluran kontrol Android terputus.");
    if (!control_writer) throw UserFailure(std::string(kControlNotReady));
    auto held = co_await control_lock_.lock();
    if (control_broken_) throw ControlFailure("Saluran kontrol Android terputus.");
    if (!control_writer) throw UserFailure(std::string(kControlNotReady));
    auto [ec, n] = co_await asio::async_write(*control_writer, asio::buffer(bytes), asio::as_tuple(asio::use_awaitable));
    if (ec) {
        // Part of the message may have gone out; any further write would be misread.
        control_broken_ = true;
        throw ControlFailure("Saluran kontrol Android terputus: " + ec.message());
    }
}

asio::awaitable<void> Session::request_keyframe() {
    if (!control_writer || control_broken_) co_return;
    const auto now = std::chrono::steady_clock::now();
    if (restart_awaited && now - *restart_awaited < kResizeRestartWait) co_return;
    if (last_reset && now - *last_reset < kKeyFrameInterval) co_return;
    last_reset = now;
    bool control_broke = false;
    try {
        co_await write_control(reset_video_message());
    } catch (const ControlFailure&) {
        control_broke = true;
    }
    // The video goes on being read: when the whole server went away, its end says more.
    if (control_broke) spawn_task(control_failed());
}

asio::awaitable<bool> Session::send_video(std::string_view frame) {
    auto channel = ws;
    if (!channel || !channel->is_open()) co_return false;
    ++video_in_flight;
    co_return co_await channel->send_binary(asio::buffer(frame.data(), frame.size()));
}

asio::awaitable<void> Session::video_reader() {
    auto self = shared_from_this();
    std::string frame;  // kind byte, header, payload: the WebSocket frame as sent
    RecordHeader header;
    SocketReader reader(*video_socket);
    std::optional<std::string> broken;
    try {
        while (true) {
            co_await read_exactly(reader, asio::buffer(header));
            const VideoRecord record = parse_video_record(header);
            if (record.size_record) {
                restart_awaited.reset();
                width = record.width;
                height = record.height;
                video_config.clear();
                config_sent = false;
                waiting_key = true;
                {
                    json::object message_{{"type", "size"}, {"width", width}, {"height", height}};
                    co_await notify(std::move(message_));
                }
                continue;
            }
            frame.resize(1 + kRecordHeaderBytes + record.length);
            frame[0] = kVideoFrame;
            std::memcpy(frame.data() + 1, header.data(), header.size());
            co_await read_exactly(reader, asio::buffer(frame.data() + 1 + kRecordHeaderBytes, record.length));
            const auto received = bridge_.relay_observer ? std::chrono::steady_clock::now() : SteadyTime{};

            if (record.config) {
                video_config = frame;
                config_sent = false;
                waiting_key = true;
            }
            if (!visible || !has_socket()) {
                waiting_key = true;
                continue;
            }
            if (video_in_flight >= kMaxVideoInFlight) {
                ++video_dropped;
                waiting_key = true;
                config_sent = false;
                co_await request_keyframe();
                continue;
            }
            if (record.config) {
                config_sent = co_await send_video(frame);
                continue;
            }
            if (waiting_key && !record.key) {
                ++video_dropped;
                co_await request_keyframe();
                continue;
            }
            if (!config_sent) {
                if (video_config.empty() || video_in_flight >= kMaxConfigResendInFlight) continue;
                if (!co_await send_video(video_config)) continue;
                config_sent = true;
            }
            if (record.key) waiting_key = false;
            const bool sent = co_await send_video(frame);
            if (sent && bridge_.relay_observer) bridge_.relay_observer(std::chrono::steady_clock::now() - received);
        }
    } catch (const boost::system::system_error& failure) {
        if (closed || failure.code() == asio::error::operation_aborted) throw;
        broken = failure_text(failure);
    } catch (const ControlFailure& failure) {
        if (closed) throw;
        broken = failure_text(failure);
    } catch (const UserFailure& failure) {
        if (closed) throw;
        broken = failure_text(failure);
    }
    // The server may have ended because its audio encoder failed: the audio socket, read on its
    // own, says so with its codec id.
    if (auto audio = audio_task_; audio && !audio->done()) {
        asio::steady_timer wait(bridge_.executor(), kAudioReasonWait);
        co_await (audio->join() || wait.async_wait(asio::as_tuple(asio::use_awaitable)));
        if (closed) co_return;
    }
    // A broken phone stream ends the session. The ending runs on its own: this reader is
    // about to be cancelled by the teardown it starts.
    fatal = true;
    // A server ending after its audio encoder failed: reopening without sound is the way on.
    spawn_task(fail(audio_failed ? std::string(kAudioEndedTheServer) : std::string(kStreamBroken) + *broken));
}

asio::awaitable<void> Session::audio_reader() {
    auto self = shared_from_this();
    std::optional<std::string> stopped;
    SocketReader reader(*audio_socket);
    try {
        std::array<char, kCodecIdBytes> id{};
        asio::steady_timer limit(co_await asio::this_coro::executor, kAudioCodecLimit);
        auto read_id = [&]() -> asio::awaitable<bool> {
            co_await read_exactly(reader, asio::buffer(id));
            co_return true;
        };
        auto named = co_await (settle(read_id()) || limit.async_wait(asio::use_awaitable));
        if (named.index() == 1) throw UserFailure(std::string(kAudioCodecLate), "StreamError");
        std::get<0>(std::move(named)).get();
        const AudioCodec codec = parse_audio_codec(std::string_view(id.data(), id.size()));
        if (codec == AudioCodec::none || codec == AudioCodec::failed) {
            // Failed, the server ends next: the video reader then says why.
            audio_failed = codec == AudioCodec::failed;
            {
                json::object message_{{"type", "warning"}, {"message", audio_failed ? kAudioFailed : kNoAudio}};
                co_await notify(std::move(message_));
            }
            co_return;
        }
        const bool opus = codec == AudioCodec::opus;
        {
            json::object message_{
            {"type", "audio"}, {"sampleRate", 48000}, {"channels", 2}, {"codec", opus ? "opus" : "raw"}};
            co_await notify(std::move(message_));
        }
        std::string frame;  // kind byte, header, payload
        RecordHeader header;
        while (true) {
            co_await read_exactly(reader, asio::buffer(header));
            const AudioRecord record = parse_audio_record(header, codec);
            frame.resize(1 + kRecordHeaderBytes + record.length);
            frame[0] = opus ? kOpusFrame : kRawAudioFrame;
            std::memcpy(frame.data() + 1, header.data(), header.size());
            co_await read_exactly(reader, asio::buffer(frame.data() + 1 + kRecordHeaderBytes, record.length));
            if (opus && record.config) audio_config = frame;

            auto channel = ws;
            if (!channel || !channel->is_open() || audio_in_flight >= kMaxAudioInFlight) {
                ++audio_dropped;
                continue;
            }
            ++audio_in_flight;
            if (opus) {
                co_await channel->send_binary(asio::buffer(frame));
            } else {
                // Raw PCM goes without its header.
                co_await channel->send_binary(asio::buffer(frame.data(), 1),
                                              asio::buffer(frame.data() + 1 + kRecordHeaderBytes, record.length));
            }
        }
    } catch (const boost::system::system_error& failure) {
        if (closed || failure.code() == asio::error::operation_aborted) throw;
        stopped = failure_text(failure);
    } catch (const UserFailure& failure) {
        if (closed) throw;
        stopped = failure_text(failure);
    }
    // Audio failing is not fatal: video goes on.
    if (stopped) {
        json::object message_{{"type", "warning"}, {"message", std::string(kAudioStopped) + *stopped}};
        co_await notify(std::move(message_));
    }
}

asio::awaitable<bool> Session::stream_ended_too() {
    auto self = shared_from_this();
    if (fatal || !video_task_ || video_task_->done()) co_return fatal;
    auto reader = video_task_;
    asio::steady_timer grace(bridge_.executor(), kControlEndGrace);
    co_await (reader->join() || grace.async_wait(asio::as_tuple(asio::use_awaitable)));
    co_return fatal;
}

asio::awaitable<void> Session::control_failed() {
    auto self = shared_from_this();
    const bool told = co_await stream_ended_too();
    if (!told && !closed) co_await fail(std::string(kSessionFailed));
}

asio::awaitable<void> Session::control_drain() {
    auto self = shared_from_this();
    // Clipboard synchronisation is off: whatever the server says here is read and dropped.
    std::array<char, kControlChunk> chunk;
    while (control_writer) {
        auto [ec, n] = co_await control_writer->async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
        if (!ec) continue;
        if (closed || ec == asio::error::operation_aborted) co_return;
        // The phone closed the control socket: input written now would be lost unseen.
        control_broken_ = true;
        co_await control_failed();
        co_return;
    }
}

}  // namespace calvorinth::bridge
