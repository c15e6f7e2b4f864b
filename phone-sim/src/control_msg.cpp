#include "control_msg.hpp"

#include "net.hpp"

#include <cstdio>

namespace calvorinth::phonesim {

namespace {

const char* motion_action(int action) {
    switch (action) {
        case 0: return "down";
        case 1: return "up";
        case 2: return "move";
        case 3: return "cancel";
        case 5: return "pointer_down";
        case 6: return "pointer_up";
        case 7: return "hover_move";
        case 9: return "hover_enter";
        case 10: return "hover_exit";
        default: return "other";
    }
}

std::int32_t i32(const unsigned char* p) { return static_cast<std::int32_t>(get_u32(p)); }
std::int16_t i16(const unsigned char* p) { return static_cast<std::int16_t>(get_u16(p)); }

// Fixed length of each message type that has one (type byte included); 0: variable; -1: unknown.
int fixed_length(int type) {
    switch (type) {
        case 0: return 14;
        case 2: return 32;
        case 3: return 21;
        case 4: return 2;
        case 5: case 6: case 7: return 1;
        case 8: return 2;
        case 10: return 2;
        case 11: return 1;
        case 14: return 3;
        case 15: return 1;
        case 17: return 1;
        case 21: return 5;
        case 1: case 9: case 12: case 13: case 16: return 0;
        default: return -1;
    }
}

const char* type_name(int type) {
    switch (type) {
        case 0: return "INJECT_KEYCODE";
        case 1: return "INJECT_TEXT";
        case 2: return "INJECT_TOUCH_EVENT";
        case 3: return "INJECT_SCROLL_EVENT";
        case 4: return "BACK_OR_SCREEN_ON";
        case 5: return "EXPAND_NOTIFICATION_PANEL";
        case 6: return "EXPAND_SETTINGS_PANEL";
        case 7: return "COLLAPSE_PANELS";
        case 8: return "GET_CLIPBOARD";
        case 9: return "SET_CLIPBOARD";
        case 10: return "SET_DISPLAY_POWER";
        case 11: return "ROTATE_DEVICE";
        case 12: return "UHID_CREATE";
        case 13: return "UHID_INPUT";
        case 14: return "UHID_DESTROY";
        case 15: return "OPEN_HARD_KEYBOARD_SETTINGS";
        case 16: return "START_APP";
        case 17: return "RESET_VIDEO";
        case 21: return "RESIZE_DISPLAY";
        default: return "UNKNOWN";
    }
}

}  // namespace

std::string hex_bytes(std::string_view bytes) {
    std::string out;
    char buffer[4];
    for (unsigned char c : bytes) {
        std::snprintf(buffer, sizeof buffer, out.empty() ? "%02X" : " %02X", c);
        out += buffer;
    }
    return out;
}

ControlParse parse_control(std::string_view buffer, ControlMessage& m, std::size_t& consumed) {
    if (buffer.empty()) return ControlParse::need_more;
    const auto* p = reinterpret_cast<const unsigned char*>(buffer.data());
    int type = p[0];
    int length = fixed_length(type);
    if (length < 0) {
        m = {};
        m.type = type;
        m.name = type_name(type);
        return ControlParse::unknown_type;
    }
    if (length == 0) {
        // Variable-length messages: work out the length from their size fields.
        std::size_t n = buffer.size();
        switch (type) {
            case 1:
                if (n < 5) return ControlParse::need_more;
                length = 5 + static_cast<int>(get_u32(p + 1));
                break;
            case 16:
                if (n < 2) return ControlParse::need_more;
                length = 2 + p[1];
                break;
            case 9:
                if (n < 14) return ControlParse::need_more;
                length = 14 + static_cast<int>(get_u32(p + 10));
                break;
            case 12: {
                if (n < 8) return ControlParse::need_more;
                std::size_t name_len = p[7];
                if (n < 8 + name_len + 2) return ControlParse::need_more;
                length = static_cast<int>(8 + name_len + 2 + get_u16(p + 8 + name_len));
                break;
            }
            case 13:
                if (n < 5) return ControlParse::need_more;
                length = 5 + get_u16(p + 3);
                break;
        }
    }
    if (buffer.size() < static_cast<std::size_t>(length)) return ControlParse::need_more;
    m = {};
    m.type = type;
    m.name = type_name(type);
    m.raw = std::string(buffer.substr(0, static_cast<std::size_t>(length)));
    consumed = static_cast<std::size_t>(length);
    auto& f = m.fields;
    f["type"] = m.name;
    switch (type) {
        case 0:
            m.action = p[1];
            m.keycode = i32(p + 2);
            f["action"] = m.action == 0 ? "down" : m.action == 1 ? "up" : "other";
            f["keycode"] = m.keycode;
            f["repeat"] = i32(p + 6);
            f["meta_state"] = i32(p + 10);
            break;
        case 1:
        case 16:
            m.text = std::string(buffer.substr(type == 1 ? 5 : 2, static_cast<std::size_t>(length) - (type == 1 ? 5 : 2)));
            f[type == 1 ? "text" : "name"] = m.text;
            break;
        case 2: {
            m.action = p[1];
            std::uint64_t pointer = get_u64(p + 2);
            m.x = i32(p + 10);
            m.y = i32(p + 14);
            m.screen_width = get_u16(p + 18);
            m.screen_height = get_u16(p + 20);
            f["action"] = motion_action(m.action);
            f["action_code"] = m.action;
            f["pointer_id"] = pointer == ~0ull ? boost::json::value("mouse") : boost::json::value(pointer);
            f["x"] = m.x;
            f["y"] = m.y;
            f["screen_width"] = m.screen_width;
            f["screen_height"] = m.screen_height;
            f["pressure"] = get_u16(p + 22) / 65535.0;
            f["action_button"] = i32(p + 24);
            f["buttons"] = i32(p + 28);
            break;
        }
        case 3:
            m.x = i32(p + 1);
            m.y = i32(p + 5);
            m.screen_width = get_u16(p + 9);
            m.screen_height = get_u16(p + 11);
            // The i16 is a fixed-point fraction of 16 scroll steps.
            m.hscroll = i16(p + 13) / 2048.0;
            m.vscroll = i16(p + 15) / 2048.0;
            f["x"] = m.x;
            f["y"] = m.y;
            f["screen_width"] = m.screen_width;
            f["screen_height"] = m.screen_height;
            f["hscroll"] = m.hscroll;
            f["vscroll"] = m.vscroll;
            f["buttons"] = i32(p + 17);
            break;
        case 4:
            f["action"] = p[1] == 0 ? "down" : "up";
            break;
        case 8:
            f["copy_key"] = p[1];
            break;
        case 9:
            f["sequence"] = get_u64(p + 1);
            f["paste"] = p[9] != 0;
            f["text"] = std::string(buffer.substr(14, static_cast<std::size_t>(length) - 14));
            break;
        case 10:
            m.on = p[1] != 0;
            f["on"] = m.on;
            break;
        case 21:
            m.width = get_u16(p + 1);
            m.height = get_u16(p + 3);
            f["width"] = m.width;
            f["height"] = m.height;
            break;
        default:
            break;
    }
    f["hex"] = hex_bytes(m.raw);
    return ControlParse::complete;
}

}  // namespace calvorinth::phonesim
