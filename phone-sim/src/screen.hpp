#pragma once
// What a simulated display shows: the app in front (name and colour), a running clock, and the
// visible traces of input (touch marks, typed text, scrolling), or the home screen.

#include "picture.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>

namespace calvorinth::phonesim {

struct Scene {
    struct Mark {
        int x, y;
        bool down;
        std::chrono::steady_clock::time_point at;
    };

    std::string title;    // the app's label; empty: home screen
    std::string package;
    std::uint32_t color = 0x202124;
    std::string info;     // e.g. "1600x900/160 display 2"
    std::string typed;    // text typed into the app
    double scroll = 0;    // content offset in pixels
    std::deque<Mark> marks;

    void add_mark(int x, int y, bool down);
    void type_text(const std::string& text);
    void erase_char();
};

// Paints the scene; `clock` is the text shown as the running clock.
void paint_scene(Picture& picture, const Scene& scene, const std::string& clock, std::uint64_t frame);

}  // namespace calvorinth::phonesim
