#include "status_dialog.hpp"

#include "log.hpp"
#include "utf16.hpp"

#include <gtest/gtest.h>

namespace calvorinth::launcher {
namespace {

std::uint16_t u16(const std::vector<std::uint8_t>& b, std::size_t at) { return std::uint16_t(b[at] | (b[at + 1] << 8)); }
std::uint32_t u32(const std::vector<std::uint8_t>& b, std::size_t at) { return u16(b, at) | (std::uint32_t(u16(b, at + 2)) << 16); }

std::u16string textAt(const std::vector<std::uint8_t>& b, std::size_t& at) {
    std::u16string text;
    for (std::uint16_t unit; (unit = u16(b, at)) != 0; at += 2) text.push_back(char16_t(unit));
    at += 2;
    return text;
}

TEST(StatusDialogTemplate, LaysOutHeaderAndNineAlignedItems) {
    const std::string path = "C:\\Users\\Ayu\\AppData\\Local\\Kovane\\bridge.log";
    auto b = statusDialogTemplate(path);
    EXPECT_EQ(u32(b, 0), 0x80C808C0u);
    EXPECT_EQ(u32(b, 4), 0u);
    EXPECT_EQ(u16(b, 8), 9);
    EXPECT_EQ(u16(b, 14), 288);
    EXPECT_EQ(u16(b, 16), 236);
    std::size_t at = 22;
    EXPECT_EQ(textAt(b, at), u"Tentang Calvorinth");
    EXPECT_EQ(u16(b, at), 9);
    at += 2;
    EXPECT_EQ(textAt(b, at), u"Segoe UI");
    EXPECT_EQ(at, 80u);  // the header ends at byte 80: the first item needs no padding

    struct Expected {
        std::uint16_t id, atom, x, y, cx, cy;
        std::uint32_t style;
        std::u16string text;
    };
    const Expected items[] = {
        {101, 0x82, 12, 12, 20, 20, 0x50000003, u""},
        {102, 0x82, 48, 12, 228, 12, 0x50000000, u"Calvorinth 1.19-rc1"},
        {106, 0x82, 48, 30, 228, 26, 0x50000000,
         u"Jalankan dan kendalikan aplikasi Android dari desktop\r\nmelalui browser, tanpa emulator."},
        {103, 0x82, 48, 62, 228, 34, 0x50000000,
         u"Calvorinth berjalan di latar.\r\nMenutup browser tidak menghentikan penghubung.\r\nUntuk berhenti, pilih "
         u"Tutup Calvorinth di tray."},
        {104, 0x82, 48, 102, 228, 10, 0x50000000, u"Lokasi log:"},
        {105, 0x81, 48, 115, 228, 18, 0x50810844, toUtf16(path)},
        {107, 0x82, 190, 143, 86, 30, 0x5000000E, u""},
        {108, 0x82, 48, 180, 228, 26, 0x50000002, u"Dikembangkan oleh\r\nOrvelline"},
        {1, 0x80, 224, 214, 52, 14, 0x50010001, u"OK"},
    };
    for (const auto& item : items) {
        while (at % 4) {
            EXPECT_EQ(b[at], 0);
            ++at;
        }
        std::size_t start = at;
        EXPECT_EQ(u32(b, at), item.style) << item.id;
        EXPECT_EQ(u32(b, at + 4), 0u);
        EXPECT_EQ(u16(b, at + 8), item.x);
        EXPECT_EQ(u16(b, at + 10), item.y);
        EXPECT_EQ(u16(b, at + 12), item.cx);
        EXPECT_EQ(u16(b, at + 14), item.cy);
        EXPECT_EQ(u16(b, at + 16), item.id);
        EXPECT_EQ(u16(b, at + 18), 0xFFFF);
        EXPECT_EQ(u16(b, at + 20), item.atom);
        at += 22;
        EXPECT_EQ(textAt(b, at), item.text) << item.id;
        EXPECT_EQ(u16(b, at), 0);  // no creation data
        at += 2;
        EXPECT_EQ(at - start, 26 + 2 * item.text.size());
    }
    EXPECT_EQ(at, b.size());
}

TEST(StatusDialogTemplate, TextsBecomeUtf16CodePointByCodePoint) {
    EXPECT_EQ(toUtf16("a\xC3\xA9\xE2\x80\x83\xF0\x9F\x93\xB1"), u"a\u00E9\u2003\U0001F4F1");
    EXPECT_EQ(toUtf16("x\xFFy\xC0\xAFz\xED\xA0\x80"), u"x\uFFFDy\uFFFD\uFFFDz\uFFFD\uFFFD\uFFFD");
    auto b = statusDialogTemplate("D:\\\xF0\x9F\x93\xB1.log");
    std::u16string path = u"D:\\\U0001F4F1.log";
    auto found = std::search(b.begin(), b.end(), reinterpret_cast<const std::uint8_t*>(path.data()),
                             reinterpret_cast<const std::uint8_t*>(path.data() + path.size()));
    EXPECT_NE(found, b.end());
}

TEST(StatusText, IsTenLinesEndingWithTheLogPath) {
    std::string text = statusText("C:\\x\\bridge.log");
    EXPECT_EQ(text,
              "Calvorinth 1.19-rc1\nJalankan dan kendalikan aplikasi Android dari desktop melalui browser, tanpa "
              "emulator.\nOrvelline\n\n\u2003Calvorinth berjalan di latar.\n\n\u2003Menutup browser tidak menghentikan "
              "penghubung.\n\u2003Untuk berhenti, pilih Tutup Calvorinth di tray.\n\n\u2003Log: C:\\x\\bridge.log");
}

Picture stripes(int w, int h) {
    Picture p{w, h, {}};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p.pixels.push_back(std::uint32_t(0x010000 * x + y));
    return p;
}

TEST(FitLogo, FitsByWidthOrHeightAlignedRightAndCentred) {
    const std::uint32_t bg = 0xABCDEF;
    // Wider control than the picture's ratio: fitted by height, blank strip on the left.
    auto wide = fitLogo(stripes(10, 4), 8, 2, bg);
    // dw = 10*2/4 = 5, dh = 2: columns 3..7 hold source columns j*10/5 = 0,2,4,6,8.
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) EXPECT_EQ(wide[y * 8 + x], bg);
        for (int j = 0; j < 5; ++j) EXPECT_EQ(wide[y * 8 + 3 + j], std::uint32_t(0x010000 * (j * 2) + y * 2));
    }
    // Taller control: fitted by width, blank strips above and below.
    auto tall = fitLogo(stripes(4, 2), 4, 6, bg);
    // dh = 2*4/4 = 2, offset (6-2)/2 = 2.
    for (int y : {0, 1, 4, 5})
        for (int x = 0; x < 4; ++x) EXPECT_EQ(tall[y * 4 + x], bg) << y;
    EXPECT_EQ(tall[2 * 4 + 3], 0x030000u);
    EXPECT_EQ(tall[3 * 4 + 1], 0x010001u);
    // The real logo's ratio (1000x418, about 2.39): 86x30 dialog units' worth of pixels.
    auto logo = fitLogo(stripes(1000, 418), 129, 49, bg);  // wider than 2.39: by height
    EXPECT_EQ(logo[0], bg);
    EXPECT_NE(logo[128], bg);
    EXPECT_NE(logo[48 * 129 + 128], bg);
    // Nothing to draw: all background.
    auto none = fitLogo(stripes(1000, 418), 1, 1, bg);
    EXPECT_EQ(none[0], bg);  // dh = 418 * 1 / 1000 = 0
    auto empty = fitLogo(Picture{}, 3, 3, bg);
    EXPECT_EQ(empty, std::vector<std::uint32_t>(9, bg));
}

TEST(FitLogo, ConvertsTheButtonFaceColour) { EXPECT_EQ(rgbFromColorRef(0x00F0E0D0), 0x00D0E0F0u); }

TEST(LogLine, IsDateTimeAndMessage) {
    std::tm t{};
    t.tm_year = 2024 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 7;
    t.tm_min = 8;
    t.tm_sec = 9;
    EXPECT_EQ(logLine(t, "Bridge: exit status 1"), "2024/03/05 07:08:09 Bridge: exit status 1\n");
}

}  // namespace
}  // namespace calvorinth::launcher
