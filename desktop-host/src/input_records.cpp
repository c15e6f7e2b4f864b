#include "input_records.hpp"

namespace calvorinth::desktop {

namespace {

constexpr std::uint32_t kMouse = 0, kKeyboard = 1;
constexpr std::uint32_t kMoveAbsolute = 0x8001, kLeftDown = 0x0002, kLeftUp = 0x0004, kRightDown = 0x0008,
                        kRightUp = 0x0010, kWheel = 0x0800, kAllButtonsUp = 0x0054;
constexpr std::uint32_t kKeyUp = 0x0002, kUnicode = 0x0004;

void put32(InputRecord& r, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) r[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put16(InputRecord& r, std::size_t at, std::uint16_t v) {
    r[at] = static_cast<std::uint8_t>(v);
    r[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// MOUSEINPUT: dx, dy, mouseData, dwFlags, time, alignment, dwExtraInfo.
InputRecord mouse(std::int32_t dx, std::int32_t dy, std::uint32_t data, std::uint32_t flags) {
    InputRecord r{};
    put32(r, 0, kMouse);
    put32(r, 8, static_cast<std::uint32_t>(dx));
    put32(r, 12, static_cast<std::uint32_t>(dy));
    put32(r, 16, data);
    put32(r, 20, flags);
    return r;
}

// KEYBDINPUT: wVk, wScan, dwFlags, time, alignment, dwExtraInfo.
InputRecord keyboard(std::uint16_t vk, std::uint16_t scan, std::uint32_t flags) {
    InputRecord r{};
    put32(r, 0, kKeyboard);
    put16(r, 8, vk);
    put16(r, 10, scan);
    put32(r, 12, flags);
    return r;
}

InputRecord move_to(const Command& c) {
    return mouse(static_cast<std::int32_t>(c.x * 65535), static_cast<std::int32_t>(c.y * 65535), 0, kMoveAbsolute);
}

std::u16string utf16(const std::u32string& points) {
    std::u16string out;
    for (char32_t cp : points) {
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

constexpr std::uint16_t kReleasedKeys[] = {0x10, 0x11, 0x12, 0x5B};

}  // namespace

std::vector<InputRecord> input_records(const Command& c) {
    const std::string& a = c.action;
    std::vector<InputRecord> out;
    if (a == "release") {
        out.push_back(mouse(0, 0, 0, kAllButtonsUp));
        for (auto vk : kReleasedKeys) out.push_back(keyboard(vk, 0, kKeyUp));
        return out;
    }
    if (a == "key") {
        auto codes = key_codes(c.key);
        for (auto vk : codes) out.push_back(keyboard(vk, 0, 0));
        for (auto it = codes.rbegin(); it != codes.rend(); ++it) out.push_back(keyboard(*it, 0, kKeyUp));
        return out;
    }
    if (a == "text") {
        for (char16_t unit : utf16(code_points(c.text))) {
            out.push_back(keyboard(0, unit, kUnicode));
            out.push_back(keyboard(0, unit, kUnicode | kKeyUp));
        }
        return out;
    }
    out.push_back(move_to(c));
    if (a == "down") out.push_back(mouse(0, 0, 0, kLeftDown));
    else if (a == "up") out.push_back(mouse(0, 0, 0, kLeftUp));
    else if (a == "click" || a == "double") {
        int times = a == "click" ? 1 : 2;
        for (int i = 0; i < times; ++i) {
            out.push_back(mouse(0, 0, 0, kLeftDown));
            out.push_back(mouse(0, 0, 0, kLeftUp));
        }
    } else if (a == "right") {
        out.push_back(mouse(0, 0, 0, kRightDown));
        out.push_back(mouse(0, 0, 0, kRightUp));
    } else if (a == "scroll") {
        out.push_back(mouse(0, 0, static_cast<std::uint32_t>(static_cast<std::int32_t>(c.delta * 120)), kWheel));
    }
    return out;
}

unsigned long character_keysym(char32_t cp) {
    switch (cp) {
        case U'\n':
        case U'\r': return 0xff0d;  // Return
        case U'\t': return 0xff09;  // Tab
        case U'\b': return 0xff08;  // BackSpace
        default: break;
    }
    if ((cp >= 0x20 && cp <= 0x7e) || (cp >= 0xa0 && cp <= 0xff)) return cp;
    return 0x01000000UL | cp;
}

std::vector<FakeEvent> fake_events(const Command& c, int width, int height) {
    using K = FakeEvent::Kind;
    const std::string& a = c.action;
    std::vector<FakeEvent> out;
    auto button = [&](unsigned b, bool press) { out.push_back({K::button, press, 0, 0, b, 0}); };
    auto key = [&](unsigned long sym, bool press) { out.push_back({K::key, press, 0, 0, 0, sym}); };
    if (a == "release") {
        for (unsigned b : {1u, 3u, 2u}) button(b, false);
        for (unsigned long sym : {0xffe1UL, 0xffe3UL, 0xffe9UL, 0xffebUL}) key(sym, false);  // Shift, Ctrl, Alt, Super
        return out;
    }
    if (a == "key") {
        static const std::pair<std::uint16_t, unsigned long> kSyms[] = {
            {0x0D, 0xff0d}, {0x09, 0xff09}, {0x1B, 0xff1b}, {0x08, 0xff08}, {0x2E, 0xffff}, {0x25, 0xff51},
            {0x26, 0xff52}, {0x27, 0xff53}, {0x28, 0xff54}, {0x24, 0xff50}, {0x23, 0xff57}, {0x5B, 0xffeb},
            {0x11, 0xffe3}, {0x12, 0xffe9}, {0x43, 'c'},    {0x56, 'v'},    {0x41, 'a'}};
        auto sym_of = [&](std::uint16_t vk) {
            for (auto [code, sym] : kSyms)
                if (code == vk) return sym;
            return 0UL;
        };
        auto codes = key_codes(c.key);
        for (auto vk : codes) key(sym_of(vk), true);
        for (auto it = codes.rbegin(); it != codes.rend(); ++it) key(sym_of(*it), false);
        return out;
    }
    if (a == "text") {
        for (char32_t cp : code_points(c.text)) {
            if (cp < 0x20 && cp != U'\n' && cp != U'\r' && cp != U'\t' && cp != U'\b') continue;
            out.push_back({K::character, true, 0, 0, 0, character_keysym(cp)});
            out.push_back({K::character, false, 0, 0, 0, character_keysym(cp)});
        }
        return out;
    }
    int px = static_cast<int>(c.x * (width - 1) + 0.5), py = static_cast<int>(c.y * (height - 1) + 0.5);
    out.push_back({K::motion, false, px, py, 0, 0});
    auto press_release = [&](unsigned b) {
        button(b, true);
        button(b, false);
    };
    if (a == "down") button(1, true);
    else if (a == "up") button(1, false);
    else if (a == "click") press_release(1);
    else if (a == "double") {
        press_release(1);
        press_release(1);
    } else if (a == "right") press_release(3);
    else if (a == "scroll") {
        unsigned b = c.delta > 0 ? 4 : 5;
        for (std::int64_t i = 0; i < (c.delta < 0 ? -c.delta : c.delta); ++i) press_release(b);
    }
    return out;
}

}  // namespace calvorinth::desktop
