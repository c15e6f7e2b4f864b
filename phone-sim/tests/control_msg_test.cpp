// The control messages the bridge writes, as bytes, decode to the right actions.

#include "control_msg.hpp"
#include "key_map.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace calvorinth::phonesim;

namespace {

std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s.push_back(static_cast<char>(b));
    return s;
}

struct Case {
    const char* what;
    std::string input;
    std::size_t length;
    const char* name;
    const char* fields_json;  // a subset of the decoded fields
};

TEST(ControlMessages, DecodeTheBridgeByteExamples) {
    const std::vector<Case> cases = {
        {"touch down at 100,200 on 1080x1920",
         bytes({0x02, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x64, 0x00, 0x00, 0x00, 0xC8,
                0x04, 0x38, 0x07, 0x80, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}),
         32, "INJECT_TOUCH_EVENT",
         R"({"action":"down","pointer_id":"mouse","x":100,"y":200,"screen_width":1080,"screen_height":1920,"pressure":1.0,"buttons":1})"},
        {"key 66 down (first half of the bridge's pair)",
         bytes({0x00, 0x00, 0x00, 0x00, 0x00, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}), 14,
         "INJECT_KEYCODE", R"({"action":"down","keycode":66,"repeat":0,"meta_state":0})"},
        {"key 66 up", bytes({0x00, 0x01, 0x00, 0x00, 0x00, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}), 14,
         "INJECT_KEYCODE", R"({"action":"up","keycode":66})"},
        {"text ok", bytes({0x01, 0x00, 0x00, 0x00, 0x02, 0x6F, 0x6B}), 7, "INJECT_TEXT", R"({"text":"ok"})"},
        {"scroll 1 at 10,20 on 1080x1920",
         bytes({0x03, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x14, 0x04, 0x38, 0x07, 0x80, 0x00, 0x00, 0x08, 0x00,
                0x00, 0x00, 0x00, 0x00}),
         21, "INJECT_SCROLL_EVENT", R"({"x":10,"y":20,"hscroll":0.0,"vscroll":1.0,"buttons":0})"},
        {"resize to 1280x720", bytes({0x15, 0x05, 0x00, 0x02, 0xD0}), 5, "RESIZE_DISPLAY",
         R"({"width":1280,"height":720})"},
        {"screen off", bytes({0x0A, 0x00}), 2, "SET_DISPLAY_POWER", R"({"on":false})"},
        {"screen on", bytes({0x0A, 0x01}), 2, "SET_DISPLAY_POWER", R"({"on":true})"},
        {"start app", bytes({0x10, 0x05}) + "a.b.c", 7, "START_APP", R"({"name":"a.b.c"})"},
        {"reset video", bytes({0x11}), 1, "RESET_VIDEO", R"({})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ControlMessage m;
        std::size_t consumed = 0;
        // Followed by the start of another message, which must stay unread.
        ASSERT_EQ(parse_control(c.input + bytes({0x11}), m, consumed), ControlParse::complete);
        EXPECT_EQ(consumed, c.length);
        EXPECT_EQ(m.name, c.name);
        EXPECT_EQ(m.fields.at("type").as_string(), c.name);
        EXPECT_EQ(m.fields.at("hex").as_string(), hex_bytes(c.input));
        const boost::json::value expected = boost::json::parse(c.fields_json);
        for (const auto& [key, value] : expected.as_object()) {
            ASSERT_TRUE(m.fields.contains(key)) << key << " in " << boost::json::serialize(m.fields);
            EXPECT_EQ(m.fields.at(key), value) << key;
        }
    }
}

TEST(ControlMessages, TouchUpHasNoPressureAndNoButtons) {
    ControlMessage m;
    std::size_t consumed = 0;
    auto input = bytes({0x02, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0x04, 0x38,
                        0x07, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    ASSERT_EQ(parse_control(input, m, consumed), ControlParse::complete);
    EXPECT_EQ(m.fields.at("action").as_string(), "up");
    EXPECT_EQ(m.fields.at("pressure").as_double(), 0.0);
    EXPECT_EQ(m.fields.at("buttons").as_int64(), 0);
}

TEST(ControlMessages, IncompleteMessagesWaitForMoreBytes) {
    const std::vector<std::string> partial = {
        "", bytes({0x02, 0x00, 0xFF}), bytes({0x01, 0x00, 0x00, 0x00, 0x05, 'a', 'b'}), bytes({0x10}),
        bytes({0x10, 0x03, 'a'}), bytes({0x15, 0x05, 0x00})};
    for (const auto& p : partial) {
        ControlMessage m;
        std::size_t consumed = 99;
        EXPECT_EQ(parse_control(p, m, consumed), ControlParse::need_more) << hex_bytes(p);
        EXPECT_EQ(consumed, 99u);
    }
}

TEST(ControlMessages, UnknownTypeIsReported) {
    for (int type : {18, 19, 20, 22, 99, 255}) {
        ControlMessage m;
        std::size_t consumed = 0;
        EXPECT_EQ(parse_control(bytes({type, 0, 0, 0}), m, consumed), ControlParse::unknown_type) << type;
        EXPECT_EQ(m.type, type);
    }
}

}  // namespace

// What INJECT_TEXT types: printable ASCII and the letters a dead key composes; every other
// character is dropped, one "u+xxxx" per UTF-16 unit (a malformed byte reads as U+FFFD).
TEST(KeyMap, TypesWhatHasKeysAndNamesEveryUnitItDrops) {
    struct Case {
        std::string text, typed;
        std::vector<std::string> dropped;
    };
    const std::vector<Case> cases = {
        {"Hello, world!\n\t~", "Hello, world!\n\t~", {}},
        {"na\u00efve \u00c0 \u00f1 \u0177", "na\u00efve \u00c0 \u00f1 \u0177", {}},
        {"\u00e7a \u00df", "a ", {"u+00e7", "u+00df"}},
        {"\U0001F600", "", {"u+d83d", "u+de00"}},
        {"a\xff" "b\xe4\xb8", "ab", {"u+fffd", "u+fffd"}},
        {std::string("x\0y", 3), "xy", {"u+0000"}},
    };
    for (const auto& c : cases) {
        const KeyMapTyping typing = type_through_key_map(c.text);
        EXPECT_EQ(typing.typed, c.typed) << c.text;
        EXPECT_EQ(typing.dropped, c.dropped) << c.text;
    }
}
