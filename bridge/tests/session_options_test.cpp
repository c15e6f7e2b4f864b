// Session requests, the options object, the server's start options and the stream records:
// pure parts of the sessions, apart from any I/O.
#include "session_options.hpp"
#include "stream_format.hpp"

#include "common/json.hpp"
#include "failure.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace calvorinth::bridge {
namespace {

namespace json = boost::json;

// The expected text in our serialisation, keys in the written order.
std::string same_json(const std::string& expected) { return to_json_text(json::parse(expected)); }

std::optional<std::string> refusal_of(const char* body) {
    try {
        session_request(json::parse(body).as_object());
    } catch (const UserFailure& failure) {
        return std::string(failure.what());
    }
    return std::nullopt;
}

struct RequestRefusal {
    const char* name;
    const char* body;
    const char* text;
};

void PrintTo(const RequestRefusal& c, std::ostream* os) { *os << c.name; }

class SessionRequestRefusal : public testing::TestWithParam<RequestRefusal> {};

TEST_P(SessionRequestRefusal, ChecksInOrder) { EXPECT_EQ(refusal_of(GetParam().body), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(
    Sessions, SessionRequestRefusal,
    testing::Values(
        RequestRefusal{"mode", R"({"mode":"desktop","package":"x"})", "Mode sesi tidak didukung."},
        RequestRefusal{"mode_not_text", R"({"mode":1})", "Mode sesi tidak didukung."},
        RequestRefusal{"package", R"({"package":"notes"})", "Nama paket aplikasi tidak valid."},
        RequestRefusal{"package_missing", R"({})", "Nama paket aplikasi tidak valid."},
        // The package is checked before everything after it.
        RequestRefusal{"package_before_orientation", R"({"package":"1a.b","orientation":"up"})",
                       "Nama paket aplikasi tidak valid."},
        RequestRefusal{"orientation", R"({"package":"a.b","orientation":"up","density":1})",
                       "Orientasi harus window, portrait atau landscape."},
        RequestRefusal{"density_low", R"({"package":"a.b","density":119})", "DPI harus bilangan bulat 120–640."},
        RequestRefusal{"density_fraction", R"({"package":"a.b","density":240.0})", "DPI harus bilangan bulat 120–640."},
        RequestRefusal{"density_boolean", R"({"package":"a.b","density":true})", "DPI harus bilangan bulat 120–640."},
        RequestRefusal{"audio_codec", R"({"package":"a.b","audioCodec":"aac","profile":"x"})", "Pilihan audio tidak didukung."},
        RequestRefusal{"profile", R"({"package":"a.b","profile":"ultra","layoutPolicy":"x"})",
                       "Profil kualitas tidak didukung."},
        RequestRefusal{"layout_policy", R"({"package":"a.b","layoutPolicy":"tablet","fps":5})", "Optimasi layout tidak valid."},
        RequestRefusal{"preferences_before_size", R"({"package":"a.b","fps":5,"size":"1x1"})", "fps harus 10–120."},
        RequestRefusal{"size_shape", R"({"package":"a.b","size":"big"})", "Ukuran layar virtual tidak valid."},
        RequestRefusal{"size_not_text", R"({"package":"a.b","size":1600})", "Ukuran layar virtual tidak valid."},
        RequestRefusal{"size_odd", R"({"package":"a.b","size":"1601x900"})",
                       "Ukuran harus genap, setiap sisi 320–3840 piksel dan total maksimal 8.294.400 piksel."}),
    [](const testing::TestParamInfo<RequestRefusal>& info) { return std::string(info.param.name); });

TEST(SessionRequest, DefaultsAndOptionsObjectInKeyOrder) {
    SessionOptions options = session_request(json::parse(R"({"package":"org.example.notes"})").as_object());
    EXPECT_EQ(options.mode, "app");
    EXPECT_TRUE(options.audio);
    EXPECT_EQ(options.fps(), 30);
    EXPECT_EQ(options.bitrate(), 4'000'000);
    EXPECT_EQ(to_json_text(options_object(options)),
              R"({"size":"1600x900","profile":"balanced","screenOff":false,"audioCodec":"raw","density":160,"orientation":"window"})");
}

TEST(SessionRequest, MirrorIgnoresThePackageAndKeepsItsSize) {
    SessionOptions options = session_request(
        json::parse(R"({"mode":"mirror","package":"not a package","size":"1280x720","layoutPolicy":"desktop"})").as_object());
    EXPECT_EQ(options.package, "__mirror__");
    EXPECT_EQ(options.size, "1280x720");  // mirror sessions are never reshaped
    EXPECT_EQ(to_json_text(options_object(options)),
              R"({"size":"1280x720","profile":"balanced","screenOff":false,"audioCodec":"raw","density":160,)"
              R"("orientation":"window","mode":"mirror","layoutPolicy":"desktop"})");
}

TEST(SessionRequest, PreferencesFollowTheMainOptionsAndShapeTheSize) {
    SessionOptions options = session_request(json::parse(
        R"({"package":"a.b","size":"1600x900","orientation":"landscape","density":240,"layoutPolicy":"adaptive",)"
        R"("fps":60,"videoBitrate":2.5,"audioBitrate":96,"saving":"max","profile":"text"})").as_object());
    EXPECT_EQ(options.size, "1706x960");  // expanded_layout with default preferences
    EXPECT_EQ(options.fps(), 60);
    EXPECT_EQ(options.bitrate(), 2'500'000);
    EXPECT_EQ(to_json_text(options_object(options)),
              same_json(R"({"size":"1706x960","profile":"text","screenOff":false,"audioCodec":"raw","density":240,)"
              R"("orientation":"landscape","fps":60,"videoBitrate":2.5,"audioBitrate":96,"sizePolicy":"window",)"
              R"("saving":"max","desktopMinWidth":1080,"desktopMinHeight":640,"landscapeRatio":1.5,)"
              R"("portraitRatio":0.75,"layoutPolicy":"adaptive"})"));
}

TEST(SessionRequest, AdaptiveWithoutPreferencesAndPortraitTurn) {
    auto size_of = [](const char* body) { return session_request(json::parse(body).as_object()).size; };
    EXPECT_EQ(size_of(R"({"package":"a.b","size":"1600x900","orientation":"landscape","layoutPolicy":"adaptive"})"),
              "1608x904");
    EXPECT_EQ(size_of(R"({"package":"a.b","size":"1600x900","orientation":"portrait"})"), "900x1600");
}

TEST(SessionRequest, AudioFollowsTruthiness) {
    auto audio_of = [](const char* body) { return session_request(json::parse(body).as_object()).audio; };
    EXPECT_TRUE(audio_of(R"({"package":"a.b"})"));
    EXPECT_TRUE(audio_of(R"({"package":"a.b","audio":"yes"})"));
    EXPECT_FALSE(audio_of(R"({"package":"a.b","audio":false})"));
    EXPECT_FALSE(audio_of(R"({"package":"a.b","audio":null})"));
    EXPECT_FALSE(audio_of(R"({"package":"a.b","audio":0})"));
    EXPECT_FALSE(audio_of(R"({"package":"a.b","audio":""})"));
}

TEST(ServerOptions, AppSessionOnANewFlexibleDisplay) {
    SessionOptions options = session_request(json::parse(R"({"package":"a.b","profile":"sharp","density":240})").as_object());
    std::vector<std::string> expected = {
        "scid=0000abcd", "log_level=info", "tunnel_forward=true", "video_codec=h264", "video_bit_rate=6000000",
        "max_fps=45", "audio=true", "audio_codec=raw", "audio_bit_rate=128000", "control=true",
        "clipboard_autosync=false", "cleanup=false", "keep_active=true", "new_display=1600x900/240",
        "flex_display=true", "vd_system_decorations=false", "vd_destroy_content=true", "power_on=false"};
    EXPECT_EQ(server_options(options, 0xabcd), expected);
}

TEST(ServerOptions, MirrorSessionOnThePhoneDisplay) {
    SessionOptions options = session_request(
        json::parse(R"({"mode":"mirror","size":"720x1280","audioCodec":"opus","fps":60,"audioBitrate":192})").as_object());
    options.audio = false;
    std::vector<std::string> expected = {
        "scid=7ffffffe", "log_level=info", "tunnel_forward=true", "video_codec=h264", "video_bit_rate=4000000",
        "max_fps=60", "audio=false", "audio_codec=opus", "audio_bit_rate=192000", "control=true",
        "clipboard_autosync=false", "cleanup=false", "display_id=0", "power_on=true", "max_size=1280"};
    EXPECT_EQ(server_options(options, 2147483646u), expected);
}

// ---- stream records ----

RecordHeader header_of(std::initializer_list<int> bytes) {
    RecordHeader header{};
    std::size_t i = 0;
    for (int b : bytes) header[i++] = static_cast<std::uint8_t>(b);
    return header;
}

TEST(StreamRecords, VideoSizeAndMediaHeaders) {
    VideoRecord size = parse_video_record(header_of({0x80, 0, 0, 1, 0, 0, 0x06, 0x40, 0, 0, 0x03, 0x84}));
    EXPECT_TRUE(size.size_record);
    EXPECT_EQ(size.width, 1600);
    EXPECT_EQ(size.height, 900);

    VideoRecord config = parse_video_record(header_of({0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 27}));
    EXPECT_FALSE(config.size_record);
    EXPECT_TRUE(config.config);
    EXPECT_FALSE(config.key);
    EXPECT_EQ(config.length, 27u);

    VideoRecord key = parse_video_record(header_of({0x20, 0, 0, 0, 0, 0x0f, 0x42, 0x40, 0, 0x80, 0, 0}));
    EXPECT_TRUE(key.key);
    EXPECT_FALSE(key.config);
    EXPECT_EQ(key.length, 8u << 20);
}

TEST(StreamRecords, VideoLimitsAreRefused) {
    auto refusal = [](RecordHeader header) -> std::string {
        try {
            parse_video_record(header);
        } catch (const UserFailure& failure) {
            return failure.what();
        }
        return "accepted";
    };
    EXPECT_EQ(refusal(header_of({0x80, 0, 0, 0, 0, 0, 0x20, 0x01, 0, 0, 1, 0})), "Ukuran video tidak didukung.");
    EXPECT_EQ(refusal(header_of({0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0})), "Ukuran video tidak didukung.");
    EXPECT_EQ(refusal(header_of({0x80, 0, 0, 0, 0, 0, 0x20, 0x00, 0, 0, 0x20, 0})), "accepted");  // 8192 x 8192
    EXPECT_EQ(refusal(header_of({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})), "Paket video di luar batas protokol.");
    EXPECT_EQ(refusal(header_of({0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0, 1})), "Paket video di luar batas protokol.");
}

TEST(StreamRecords, AudioCodecsAndLengths) {
    using namespace std::string_view_literals;
    EXPECT_EQ(parse_audio_codec("\0\0\0\0"sv), AudioCodec::none);
    EXPECT_EQ(parse_audio_codec("\0\0\0\1"sv), AudioCodec::failed);
    EXPECT_EQ(parse_audio_codec("\0raw"sv), AudioCodec::raw);
    EXPECT_EQ(parse_audio_codec("opus"sv), AudioCodec::opus);
    EXPECT_THROW(parse_audio_codec("flac"sv), UserFailure);

    EXPECT_EQ(parse_audio_record(header_of({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0f, 0}), AudioCodec::raw).length, 3840u);
    EXPECT_TRUE(parse_audio_record(header_of({0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 19}), AudioCodec::opus).config);
    EXPECT_THROW(parse_audio_record(header_of({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6}), AudioCodec::raw), UserFailure);
    EXPECT_NO_THROW(parse_audio_record(header_of({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6}), AudioCodec::opus));
    EXPECT_THROW(parse_audio_record(header_of({0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1}), AudioCodec::opus), UserFailure);
    EXPECT_THROW(parse_audio_record(header_of({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), AudioCodec::opus), UserFailure);
}

TEST(StreamRecords, DeviceNameAndCodecText) {
    std::string name("Pixel 7", 7);
    name.resize(64, '\0');
    EXPECT_EQ(device_name(name), "Pixel 7");
    EXPECT_EQ(device_name(std::string("Caf\xe9\0", 5) + std::string(59, 'x')), "Caf\xef\xbf\xbd");
    EXPECT_TRUE(is_h264("h264"));
    EXPECT_EQ(video_codec_refusal("h265"), "Codec video Android tidak sesuai: h265");
    EXPECT_EQ(video_codec_refusal(std::string("\0\0\0\x01", 4)), "Codec video Android tidak sesuai: \\x00\\x00\\x00\\x01");
}

}  // namespace
}  // namespace calvorinth::bridge
