// The host's pure rules: command decoding and validation, the SendInput records byte for byte,
// the X11 events, the frame size and the pixel work of the X11 capture.

#include "command.hpp"
#include "input_records.hpp"
#include "picture.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace calvorinth::desktop;

namespace {

std::string hex(const InputRecord& r) {
    std::string out;
    char b[3];
    for (auto byte : r) {
        std::snprintf(b, sizeof b, "%02x", byte);
        out += b;
    }
    return out;
}

// A record written out field by field, independent of the code under test.
std::string mouse_hex(std::uint32_t dx, std::uint32_t dy, std::uint32_t data, std::uint32_t flags) {
    auto le32 = [](std::uint32_t v) {
        char b[9];
        std::snprintf(b, sizeof b, "%02x%02x%02x%02x", v & 0xff, (v >> 8) & 0xff, (v >> 16) & 0xff, v >> 24);
        return std::string(b);
    };
    return le32(0) + le32(0) + le32(dx) + le32(dy) + le32(data) + le32(flags) + std::string(32, '0');
}
std::string key_hex(std::uint16_t vk, std::uint16_t scan, std::uint32_t flags) {
    char b[81];
    std::snprintf(b, sizeof b, "0100000000000000%02x%02x%02x%02x%02x%02x%02x%02x", vk & 0xff, vk >> 8, scan & 0xff,
                  scan >> 8, flags & 0xff, (flags >> 8) & 0xff, (flags >> 16) & 0xff, flags >> 24);
    return std::string(b) + std::string(80 - 32, '0');
}

Command command(std::string action, double x = 0, double y = 0) {
    Command c;
    c.action = std::move(action);
    c.x = x;
    c.y = y;
    return c;
}

}  // namespace

TEST(Decode, AcceptsOneObjectOfTheCommandsKeys) {
    auto c = decode_command(R"({"action":"scroll","x":0.25,"y":1,"delta":-3,"key":"","text":"hé"} )" "\n");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->action, "scroll");
    EXPECT_EQ(c->x, 0.25);
    EXPECT_EQ(c->y, 1.0);
    EXPECT_EQ(c->delta, -3);
    EXPECT_EQ(c->text, "hé");
    auto empty = decode_command(R"({"action":"move"})");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->x, 0.0);
    EXPECT_EQ(empty->delta, 0);
    auto nulls = decode_command(R"({"action":"move","x":null,"text":null})");
    ASSERT_TRUE(nulls);
    EXPECT_EQ(nulls->x, 0.0);
}

TEST(Decode, RefusesAnythingButExactlyOneCommand) {
    const char* bodies[] = {
        "",
        "   ",
        "[]",
        "\"move\"",
        R"({"action":"move"}{"action":"click"})",
        R"({"action":"move"} x)",
        R"({"action":"move","extra":1})",
        R"({"Action":"move"})",
        R"({"action":1})",
        R"({"action":"move","x":"0.5"})",
        R"({"action":"scroll","delta":1.5})",
        R"({"action":"scroll","delta":true})",
        R"({"action":"scroll","delta":99999999999999999999})",
        R"({"action":"text","text":["a"]})",
        R"({"action":"move")",
        "{\"action\":\"text\",\"text\":\"\xff\"}",
    };
    for (const char* body : bodies) EXPECT_FALSE(decode_command(body)) << body;
    std::string big = R"({"action":"move"})" + std::string(kInputBodyLimit, ' ');
    EXPECT_FALSE(decode_command(big)) << "a body over the limit";
}

TEST(Validate, FollowsTheRulesInOrder) {
    struct Case {
        std::string body;
        std::optional<std::string> error;
    };
    const std::string text2000(2000, 'a');
    std::string astral2000;
    for (int i = 0; i < 2000; ++i) astral2000 += "😀";
    const Case cases[] = {
        {R"({"action":"move","x":1,"y":1})", std::nullopt},
        {R"({"action":"move","x":-0.01})", "invalid position"},
        {R"({"action":"move","y":1.0001})", "invalid position"},
        {R"({"action":"key","key":"nope","x":2})", "invalid position"},
        {R"({"action":"click"})", std::nullopt},
        {R"({"action":"right"})", std::nullopt},
        {R"({"action":"double"})", std::nullopt},
        {R"({"action":"down"})", std::nullopt},
        {R"({"action":"up"})", std::nullopt},
        {R"({"action":"release"})", std::nullopt},
        {R"({"action":"drag"})", "unsupported action"},
        {R"({"action":""})", "unsupported action"},
        {R"({"action":"key","key":"enter"})", std::nullopt},
        {R"({"action":"key","key":"Enter"})", "unsupported key"},
        {R"({"action":"key","key":"ctrl+z"})", "unsupported key"},
        {R"({"action":"scroll","delta":10})", std::nullopt},
        {R"({"action":"scroll","delta":-10})", std::nullopt},
        {R"({"action":"scroll","delta":11})", "invalid scroll"},
        {R"({"action":"scroll","delta":-11})", "invalid scroll"},
        {R"({"action":"text","text":""})", std::nullopt},
        {R"({"action":"text","text":")" + text2000 + "\"}", std::nullopt},
        {R"({"action":"text","text":")" + text2000 + "b\"}", "invalid text"},
        {R"({"action":"text","text":")" + astral2000 + "\"}", std::nullopt},
        {R"({"action":"text","text":"a\u0000b"})", "invalid text"},
    };
    for (const auto& c : cases) {
        auto decoded = decode_command(c.body);
        ASSERT_TRUE(decoded) << c.body.substr(0, 80);
        EXPECT_EQ(validate(*decoded), c.error) << c.body.substr(0, 80);
    }
    for (const char* name : {"enter", "tab", "escape", "backspace", "delete", "left", "up", "right", "down", "home",
                             "end", "win", "ctrl+c", "ctrl+v", "ctrl+a", "alt+tab"}) {
        Command c = command("key");
        c.key = name;
        EXPECT_EQ(validate(c), std::nullopt) << name;
    }
}

TEST(InputRecords, AreTheSendInputTableByteForByte) {
    const std::string move_centre = mouse_hex(32767, 32767, 0, 0x8001);
    struct Case {
        Command command;
        std::vector<std::string> records;
    };
    Command scroll_back = command("scroll", 0.5, 0.5);
    scroll_back.delta = -2;
    Command scroll_zero = command("scroll", 0.5, 0.5);
    Command ctrl_c = command("key");
    ctrl_c.key = "ctrl+c";
    Command enter = command("key");
    enter.key = "enter";
    Command text = command("text");
    text.text = "é😀";
    Command empty_text = command("text");
    const Case cases[] = {
        {command("move", 0.5, 0.5), {move_centre}},
        {command("move", 1, 1), {mouse_hex(65535, 65535, 0, 0x8001)}},
        {command("down", 0.5, 0.5), {move_centre, mouse_hex(0, 0, 0, 0x0002)}},
        {command("up", 0.5, 0.5), {move_centre, mouse_hex(0, 0, 0, 0x0004)}},
        {command("click", 0.5, 0.5), {move_centre, mouse_hex(0, 0, 0, 2), mouse_hex(0, 0, 0, 4)}},
        {command("right", 0.5, 0.5), {move_centre, mouse_hex(0, 0, 0, 8), mouse_hex(0, 0, 0, 0x10)}},
        {command("double", 0.5, 0.5),
         {move_centre, mouse_hex(0, 0, 0, 2), mouse_hex(0, 0, 0, 4), mouse_hex(0, 0, 0, 2), mouse_hex(0, 0, 0, 4)}},
        {scroll_back, {move_centre, mouse_hex(0, 0, static_cast<std::uint32_t>(-240), 0x0800)}},
        {scroll_zero, {move_centre, mouse_hex(0, 0, 0, 0x0800)}},
        {enter, {key_hex(0x0D, 0, 0), key_hex(0x0D, 0, 2)}},
        {ctrl_c, {key_hex(0x11, 0, 0), key_hex(0x43, 0, 0), key_hex(0x43, 0, 2), key_hex(0x11, 0, 2)}},
        {text,
         {key_hex(0, 0xE9, 4), key_hex(0, 0xE9, 6), key_hex(0, 0xD83D, 4), key_hex(0, 0xD83D, 6), key_hex(0, 0xDE00, 4),
          key_hex(0, 0xDE00, 6)}},
        {empty_text, {}},
        {command("release", 0.5, 0.5),
         {mouse_hex(0, 0, 0, 0x54), key_hex(0x10, 0, 2), key_hex(0x11, 0, 2), key_hex(0x12, 0, 2), key_hex(0x5B, 0, 2)}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        for (const auto& r : input_records(c.command)) got.push_back(hex(r));
        EXPECT_EQ(got, c.records) << c.command.action;
    }
}

TEST(FakeEvents, MirrorTheTableOnX11) {
    using K = FakeEvent::Kind;
    auto summary = [](const std::vector<FakeEvent>& events) {
        std::string out;
        for (const auto& e : events) {
            char b[64];
            switch (e.kind) {
                case K::motion: std::snprintf(b, sizeof b, "move %d,%d;", e.x, e.y); break;
                case K::button: std::snprintf(b, sizeof b, "b%u%s;", e.button, e.press ? "+" : "-"); break;
                case K::key: std::snprintf(b, sizeof b, "k%lx%s;", e.keysym, e.press ? "+" : "-"); break;
                case K::character: std::snprintf(b, sizeof b, "c%lx%s;", e.keysym, e.press ? "+" : "-"); break;
            }
            out += b;
        }
        return out;
    };
    Command up = command("scroll", 0, 0);
    up.delta = 2;
    Command down = command("scroll", 1, 1);
    down.delta = -1;
    Command win = command("key");
    win.key = "win";
    Command alt_tab = command("key");
    alt_tab.key = "alt+tab";
    Command text = command("text");
    text.text = "aé€\n";
    struct Case {
        Command command;
        std::string events;
    };
    const Case cases[] = {
        {command("click", 0.5, 0.5), "move 960,540;b1+;b1-;"},
        {command("move", 1, 1), "move 1919,1079;"},
        {command("right", 0, 0), "move 0,0;b3+;b3-;"},
        {command("down", 0, 0), "move 0,0;b1+;"},
        {up, "move 0,0;b4+;b4-;b4+;b4-;"},
        {down, "move 1919,1079;b5+;b5-;"},
        {win, "kffeb+;kffeb-;"},
        {alt_tab, "kffe9+;kff09+;kff09-;kffe9-;"},
        {text, "c61+;c61-;ce9+;ce9-;c10020ac+;c10020ac-;cff0d+;cff0d-;"},
        {command("release"), "b1-;b3-;b2-;kffe1-;kffe3-;kffe9-;kffeb-;"},
    };
    for (const auto& c : cases) EXPECT_EQ(summary(fake_events(c.command, 1920, 1080)), c.events) << c.command.action;
}

TEST(FrameSize, NeverEnlargesAndFits1600By900) {
    struct Case {
        int w, h;
        std::optional<Size> out;
    };
    const Case cases[] = {
        {1920, 1080, Size{1600, 900}}, {3840, 2160, Size{1600, 900}}, {2560, 1600, Size{1440, 900}},
        {1366, 768, Size{1366, 768}},  {800, 600, Size{800, 600}},    {1600, 1200, Size{1200, 900}},
        {0, 768, std::nullopt},        {1024, 32769, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(frame_size(c.w, c.h), c.out) << c.w << "x" << c.h;
}

TEST(ScaleDown, AveragesTheCoveredPixels) {
    // 4×2 → 2×1: each output pixel is the mean of a 2×2 block.
    const std::vector<std::uint8_t> src = {
        0,   0,   0,   0, 100, 100, 100, 0, 255, 0, 0, 0, 255, 0, 0, 0,
        100, 100, 100, 0, 200, 200, 200, 0, 255, 0, 0, 0, 255, 0, 0, 0,
    };
    Bgrx out = scale_down(src.data(), {4, 2}, 16, {2, 1});
    ASSERT_EQ(out.size, (Size{2, 1}));
    EXPECT_EQ(std::vector<std::uint8_t>(out.pixels.begin(), out.pixels.begin() + 3), (std::vector<std::uint8_t>{100, 100, 100}));
    EXPECT_EQ(std::vector<std::uint8_t>(out.pixels.begin() + 4, out.pixels.begin() + 7), (std::vector<std::uint8_t>{255, 0, 0}));

    // A flat picture stays flat at a fractional ratio (1920 → 1600), to the last pixel.
    std::vector<std::uint8_t> flat(1920 * 4 * 3);
    for (std::size_t i = 0; i < flat.size(); i += 4) flat[i] = 10, flat[i + 1] = 200, flat[i + 2] = 255;
    Bgrx scaled = scale_down(flat.data(), {1920, 3}, 1920 * 4, {1600, 2});
    for (std::size_t i = 0; i < scaled.pixels.size(); i += 4) {
        ASSERT_EQ(scaled.pixels[i], 10) << i;
        ASSERT_EQ(scaled.pixels[i + 1], 200) << i;
        ASSERT_EQ(scaled.pixels[i + 2], 255) << i;
    }
}

TEST(DrawPointer, BlendsByAlphaAndClipsAtTheEdges) {
    Bgrx picture;
    picture.size = {4, 4};
    picture.stride = 16;
    picture.pixels.assign(64, 200);
    // 2×2 pointer: opaque black, transparent, half-covered white (premultiplied), opaque red.
    const std::uint32_t argb[] = {0xff000000, 0x00000000, 0x80808080, 0xffff0000};
    draw_pointer(picture, argb, {2, 2}, 3, 3, 1.0);  // only the top-left pixel lands inside
    auto at = [&](int x, int y, int k) { return int(picture.pixels[y * 16 + x * 4 + k]); };
    EXPECT_EQ(at(3, 3, 0), 0);
    EXPECT_EQ(at(2, 2, 0), 200);
    draw_pointer(picture, argb, {2, 2}, 0, 0, 1.0);
    EXPECT_EQ(at(1, 0, 1), 200);                  // transparent leaves the picture
    EXPECT_EQ(at(0, 1, 0), 128 + (200 * 127 + 127) / 255);  // half over 200
    EXPECT_EQ(at(1, 1, 2), 255);                  // red channel of opaque red
    EXPECT_EQ(at(1, 1, 0), 0);
}
