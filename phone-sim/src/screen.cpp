#include "screen.hpp"

#include <algorithm>

namespace calvorinth::phonesim {

namespace {
constexpr std::size_t kMaxMarks = 24;
constexpr std::size_t kMaxTyped = 2000;
constexpr auto kMarkLifetime = std::chrono::seconds(3);
}  // namespace

void Scene::add_mark(int x, int y, bool down) {
    marks.push_back({x, y, down, std::chrono::steady_clock::now()});
    while (marks.size() > kMaxMarks) marks.pop_front();
}

void Scene::type_text(const std::string& text) {
    typed += text;
    if (typed.size() > kMaxTyped) typed.erase(0, typed.size() - kMaxTyped);
}

void Scene::erase_char() {
    if (typed.empty()) return;
    // Drop one UTF-8 character.
    std::size_t i = typed.size() - 1;
    while (i > 0 && (static_cast<unsigned char>(typed[i]) & 0xC0) == 0x80) --i;
    typed.erase(i);
}

void paint_scene(Picture& pic, const Scene& scene, const std::string& clock, std::uint64_t frame) {
    const int w = pic.width(), h = pic.height();
    const int s = std::max(1, std::min(w, h) / 240);  // base text scale
    const bool home = scene.title.empty();
    const std::uint32_t bg = home ? 0x202124 : scene.color;
    const std::uint32_t fg = contrast_text(bg);
    pic.fill(bg);

    // Header: name, package, clock.
    const int header = 30 * s;
    pic.fill_rect(0, 0, w, header, shade(bg, 0.6));
    const std::uint32_t header_fg = contrast_text(shade(bg, 0.6));
    pic.draw_text(4 * s, 4 * s, 2 * s, home ? "home screen" : scene.title, header_fg);
    pic.draw_text(4 * s, 21 * s, s, home ? "simulated phone" : scene.package, header_fg);
    std::string clock_text = clock + " #" + std::to_string(frame);
    pic.draw_text(w - Picture::text_width(s, clock_text) - 4 * s, 21 * s, s, clock_text, header_fg);

    // Scrolling list: rows move with the scroll offset.
    const int row_h = 16 * s;
    const int list_top = header, list_bottom = h - 24 * s;
    if (!home) {
        int offset = static_cast<int>(scene.scroll);
        int first = offset / row_h;
        for (int i = first;; ++i) {
            int y = list_top + i * row_h - offset;
            if (y >= list_bottom) break;
            int top = std::max(y, list_top);
            int bottom = std::min(y + row_h, list_bottom);
            if (bottom > top) pic.fill_rect(0, top, w, bottom - top, (i % 2) ? shade(bg, 0.9) : bg);
            if (y >= list_top && y + 10 * s <= list_bottom)
                pic.draw_text(6 * s, y + 4 * s, s, "Item " + std::to_string(i + 1), fg);
        }
    } else {
        pic.draw_text(6 * s, list_top + 8 * s, s, "Back left the app", fg);
    }
    pic.draw_text(w - Picture::text_width(s, scene.info) - 4 * s, list_bottom - 10 * s, s, scene.info, fg);

    // Typed text: the last line that fits.
    pic.fill_rect(0, list_bottom, w, h - list_bottom, 0xf1f3f4);
    std::string typed = scene.typed;
    std::replace(typed.begin(), typed.end(), '\n', ' ');
    std::size_t fit = static_cast<std::size_t>(std::max(1, (w - 12 * s) / (6 * 2 * s) - 2));
    if (typed.size() > fit) typed = typed.substr(typed.size() - fit);
    pic.draw_text(4 * s, list_bottom + 5 * s, 2 * s, "> " + typed, 0x202124);

    // Touch marks: white squares with a dark rim, down events larger.
    auto now = std::chrono::steady_clock::now();
    for (const auto& m : scene.marks) {
        if (now - m.at > kMarkLifetime) continue;
        int r = (m.down ? 6 : 3) * s;
        pic.fill_rect(m.x - r - s, m.y - r - s, 2 * r + 2 * s, 2 * r + 2 * s, 0x000000);
        pic.fill_rect(m.x - r, m.y - r, 2 * r, 2 * r, 0xffffff);
    }
}

}  // namespace calvorinth::phonesim
