// The control messages the bridge writes to the phone, byte for byte.
#include "input_encoder.hpp"

#include "failure.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>

namespace calvorinth::bridge {
namespace {

namespace json = boost::json;

// "02 00 FF" -> bytes.
std::string bytes(const char* hex) {
    std::string out;
    std::istringstream in(hex);
    unsigned value;
    while (in >> std::hex >> value) out.push_back(static_cast<char>(value));
    return out;
}

std::string hex(const std::string& data) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : data) {
        if (!out.empty()) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

struct EncodeCase {
    const char* name;
    const char* message;
    int width;
    int height;
    const char* expected;  // hex bytes
};

void PrintTo(const EncodeCase& c, std::ostream* os) { *os << c.name; }

class EncodeTest : public testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeTest, WritesTheseBytes) {
    const EncodeCase& c = GetParam();
    EXPECT_EQ(hex(control(json::parse(c.message).as_object(), c.width, c.height)), hex(bytes(c.expected)));
}

INSTANTIATE_TEST_SUITE_P(
    Input, EncodeTest,
    testing::Values(
        // The worked examples.
        EncodeCase{"touch_down", R"({"type":"touch","action":0,"x":100,"y":200})", 1080, 1920,
                   "02 00 FF FF FF FF FF FF FF FF 00 00 00 64 00 00 00 C8 04 38 07 80 FF FF 00 00 00 00 00 00 00 01"},
        EncodeCase{"key_enter", R"({"type":"key","key":66})", 1080, 1920,
                   "00 00 00 00 00 42 00 00 00 00 00 00 00 00 00 01 00 00 00 42 00 00 00 00 00 00 00 00"},
        EncodeCase{"text_ok", R"({"type":"text","text":"ok"})", 1080, 1920, "01 00 00 00 02 6F 6B"},
        EncodeCase{"scroll_down", R"({"type":"scroll","amount":1,"x":10,"y":20})", 1080, 1920,
                   "03 00 00 00 0A 00 00 00 14 04 38 07 80 00 00 08 00 00 00 00 00"},
        // Releasing carries no pressure and no button; a move keeps both.
        EncodeCase{"touch_up", R"({"type":"touch","action":1,"x":0,"y":0})", 1080, 1920,
                   "02 01 FF FF FF FF FF FF FF FF 00 00 00 00 00 00 00 00 04 38 07 80 00 00 00 00 00 00 00 00 00 00"},
        EncodeCase{"touch_move_last_pixel", R"({"type":"touch","action":2,"x":1079,"y":1919})", 1080, 1920,
                   "02 02 FF FF FF FF FF FF FF FF 00 00 04 37 00 00 07 7F 04 38 07 80 FF FF 00 00 00 00 00 00 00 01"},
        // Fractional and negative scrolling in 1/2048 steps, ties to even: 0.00048828125 * 2048 = 1,
        // -2.5 * 2048 = -5120 exactly; 1.5/2048 rounds to 2, 2.5/2048 to 2.
        EncodeCase{"scroll_both_axes", R"({"type":"scroll","amount":-2.5,"amountX":0.00048828125,"x":0,"y":0})", 640, 360,
                   "03 00 00 00 00 00 00 00 00 02 80 01 68 00 01 EC 00 00 00 00 00"},
        EncodeCase{"scroll_ties_to_even", R"({"type":"scroll","amount":0.001220703125,"amountX":0.000732421875,"x":1,"y":1})",
                   640, 360, "03 00 00 00 01 00 00 00 01 02 80 01 68 00 02 00 02 00 00 00 00"},
        EncodeCase{"scroll_limit", R"({"type":"scroll","amount":3,"amountX":-3,"x":0,"y":0})", 640, 360,
                   "03 00 00 00 00 00 00 00 00 02 80 01 68 E8 00 18 00 00 00 00 00"},
        EncodeCase{"screen_on", R"({"type":"screen","on":true})", 640, 360, "0A 01"},
        EncodeCase{"screen_off", R"({"type":"screen","on":false})", 640, 360, "0A 00"},
        EncodeCase{"text_utf8_length_in_bytes", R"({"type":"text","text":"é"})", 640, 360, "01 00 00 00 02 C3 A9"},
        EncodeCase{"key_highest", R"({"type":"key","key":288})", 640, 360,
                   "00 00 00 00 01 20 00 00 00 00 00 00 00 00 00 01 00 00 01 20 00 00 00 00 00 00 00 00"}),
    [](const testing::TestParamInfo<EncodeCase>& info) { return std::string(info.param.name); });

struct RefusalCase {
    const char* name;
    const char* message;
    const char* refusal;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class RefusalTest : public testing::TestWithParam<RefusalCase> {};

TEST_P(RefusalTest, RefusesWithTheCheckText) {
    const RefusalCase& c = GetParam();
    std::optional<std::string> seen;
    try {
        control(json::parse(c.message).as_object(), 1080, 1920);
    } catch (const UserFailure& failure) {
        seen = failure.what();
    }
    EXPECT_EQ(seen, std::optional<std::string>(c.refusal));
}

const char* const kRange = "Nilai kontrol di luar batas.";
const std::string k301Bytes = [] {
    std::string text;
    for (int i = 0; i < 101; ++i) text += "\xe2\x82\xac";  // 101 euro signs, 3 bytes each
    return R"({"type":"text","text":")" + text + "\"}";
}();

INSTANTIATE_TEST_SUITE_P(
    Input, RefusalTest,
    testing::Values(
        RefusalCase{"touch_x_at_width", R"({"type":"touch","action":0,"x":1080,"y":0})", kRange},
        RefusalCase{"touch_negative_y", R"({"type":"touch","action":0,"x":0,"y":-1})", kRange},
        RefusalCase{"touch_action_3", R"({"type":"touch","action":3,"x":0,"y":0})", kRange},
        RefusalCase{"touch_fractional_x", R"({"type":"touch","action":0,"x":1.5,"y":0})", kRange},
        RefusalCase{"touch_missing_y", R"({"type":"touch","action":0,"x":1})", kRange},
        RefusalCase{"key_power", R"({"type":"key","key":26})", "Gunakan tombol layar HP, bukan Power keyboard."},
        RefusalCase{"key_above_range", R"({"type":"key","key":289})", kRange},
        RefusalCase{"key_boolean", R"({"type":"key","key":true})", kRange},
        RefusalCase{"key_float", R"({"type":"key","key":3.0})", kRange},
        RefusalCase{"text_empty", R"({"type":"text","text":""})", "Teks maksimum 300 byte per pengiriman."},
        RefusalCase{"text_not_string", R"({"type":"text","text":5})", "Teks maksimum 300 byte per pengiriman."},
        RefusalCase{"text_301_bytes", k301Bytes.c_str(), "Teks maksimum 300 byte per pengiriman."},
        RefusalCase{"scroll_too_far", R"({"type":"scroll","amount":3.5,"x":0,"y":0})", "Nilai scroll di luar batas."},
        RefusalCase{"scroll_boolean", R"({"type":"scroll","amount":true,"x":0,"y":0})", "Nilai scroll di luar batas."},
        RefusalCase{"scroll_missing_amount", R"({"type":"scroll","x":0,"y":0})", "Nilai scroll di luar batas."},
        RefusalCase{"scroll_outside_picture", R"({"type":"scroll","amount":1,"x":0,"y":1920})", kRange},
        RefusalCase{"screen_not_boolean", R"({"type":"screen","on":1})", "Status layar tidak valid."},
        RefusalCase{"unknown_type", R"({"type":"clipboard"})", "Perintah tidak didukung."},
        RefusalCase{"type_missing", R"({"key":66})", "Perintah tidak didukung."}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST(InputEncoder, TextOfExactly300BytesIsSent) {
    const std::string text(300, 'a');
    json::object message{{"type", "text"}, {"text", text}};
    const std::string out = control(message, 100, 100);
    EXPECT_EQ(out.size(), 5u + 300u);
    EXPECT_EQ(hex(out.substr(0, 5)), "01 00 00 01 2C");
}

TEST(SessionControlMessages, SerialiseByteForByte) {
    EXPECT_EQ(hex(resize_display_message(1280, 720)), "15 05 00 02 D0");
    EXPECT_EQ(hex(resize_display_message(960, 540)), "15 03 C0 02 1C");
    EXPECT_EQ(hex(reset_video_message()), "11");
    EXPECT_EQ(hex(display_power_message(true)), "0A 01");
    EXPECT_EQ(hex(display_power_message(false)), "0A 00");
    EXPECT_EQ(hex(start_app_message("org.example.notes")),
              "10 11 6F 72 67 2E 65 78 61 6D 70 6C 65 2E 6E 6F 74 65 73");
}

}  // namespace
}  // namespace calvorinth::bridge
