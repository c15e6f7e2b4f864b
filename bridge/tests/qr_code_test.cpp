// Our QR codes read by two decoders we did not write (zbarimg and ZXing), from the SVG
// rasterised to PNG as a browser would draw it, across versions 1 to 15.
#include "pairing.hpp"
#include "qr_code.hpp"
#include "session_harness.hpp"

#include "common/base64.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace calvorinth::bridge {
namespace {

using testing::fresh_dir;
using testing::run_command;
using testing::write_text;
namespace fs = std::filesystem;

// Every byte value appears in the binary texts; `length` bytes in all.
std::string text_of(std::size_t length, bool binary) {
    std::string text;
    for (std::size_t i = 0; i < length; ++i)
        text.push_back(binary ? static_cast<char>((i * 37 + 11) % 256) : static_cast<char>('!' + (i * 7) % 94));
    return text;
}

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty()) out.push_back(' ');
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

class QrCodeTest : public ::testing::Test {
protected:
    QrCodeTest() : dir_(fresh_dir(std::string("qr-") + ::testing::UnitTest::GetInstance()->current_test_info()->name())) {}
    ~QrCodeTest() override { fs::remove_all(dir_); }

    // Rasterises `svg` on white, as the page shows it; the PNG's path.
    fs::path rasterise(const std::string& svg, const std::string& name) {
        const fs::path in = dir_ / (name + ".svg"), out = dir_ / (name + ".png");
        write_text(in, svg);
        run_command("rsvg-convert --background-color=white -o '" + out.string() + "' '" + in.string() + "' 2>&1");
        return out;
    }

    fs::path dir_;
};

// The decoders must be there: a missing one fails the test rather than skipping it.
TEST_F(QrCodeTest, DecodersAreInstalled) {
    EXPECT_NE(run_command("command -v rsvg-convert"), "") << "install librsvg2-bin";
    EXPECT_NE(run_command("command -v zbarimg"), "") << "install zbar-tools";
    EXPECT_NE(run_command("command -v ZXingReader"), "") << "install zxing-cpp-tools";
}

TEST_F(QrCodeTest, TwoDecodersReadEveryVersionBackExactly) {
    // Lengths at the edges of level M byte-mode capacity: the last that fits a version and the
    // first that needs the next one (9 → 10 also changes the length field to 16 bits).
    struct Case {
        std::size_t length;
        int version;
    };
    const Case cases[] = {{1, 1},    {14, 1},   {15, 2},   {26, 2},   {27, 3},   {42, 3},   {43, 4},   {62, 4},
                          {63, 5},   {84, 5},   {85, 6},   {106, 6},  {107, 7},  {122, 7},  {123, 8},  {152, 8},
                          {153, 9},  {180, 9},  {181, 10}, {213, 10}, {214, 11}, {251, 11}, {252, 12}, {287, 12},
                          {288, 13}, {331, 13}, {332, 14}, {362, 14}, {363, 15}, {412, 15}};
    for (const Case& c : cases)
        for (const bool binary : {false, true}) {
            const std::string text = text_of(c.length, binary);
            SCOPED_TRACE("length " + std::to_string(c.length) + (binary ? " binary" : " text"));
            const auto code = QrCode::encode(text);
            ASSERT_TRUE(code.has_value());
            EXPECT_EQ(code->version(), c.version);
            EXPECT_EQ(code->size(), c.version * 4 + 17);
            const fs::path png = rasterise(code->svg(), "v" + std::to_string(c.version) + (binary ? "b" : "t"));

            // zbarimg re-encodes bytes it takes for text; the printable texts must come back as they went in.
            if (!binary) EXPECT_EQ(run_command("zbarimg -q --raw '" + png.string() + "' 2>/dev/null"), text + "\n");
            const std::string zxing = run_command("ZXingReader '" + png.string() + "' 2>&1");
            EXPECT_NE(zxing.find("Bytes:      " + hex(text) + "\n"), std::string::npos) << zxing;
            EXPECT_NE(zxing.find("EC Level:   M\n"), std::string::npos) << zxing;
        }
}

TEST_F(QrCodeTest, PairingTextsDecodeFromTheDataAddressTheBridgeSends) {
    for (int i = 0; i < 4; ++i) {
        QrPairing pairing{"", "studio-" + std::string(16, "0a5f"[i]), std::string(24, "19cd"[i]), {}};
        const std::string text = qr_pairing_text(pairing);
        const std::string url = qr_data_url(text);
        const std::string prefix = "data:image/svg+xml;base64,";
        ASSERT_EQ(url.rfind(prefix, 0), 0u);
        const auto svg = base64_decode(url.substr(prefix.size()));
        ASSERT_TRUE(svg.has_value());
        const fs::path png = rasterise(*svg, "pairing" + std::to_string(i));
        EXPECT_EQ(run_command("zbarimg -q --raw '" + png.string() + "' 2>/dev/null"), text + "\n");
        EXPECT_NE(run_command("ZXingReader '" + png.string() + "' 2>&1").find("Text:       \"" + text + "\""), std::string::npos);
    }
}

TEST_F(QrCodeTest, SvgIsOnePathWithABorderOfFourModulesOfEightPixels) {
    const auto code = QrCode::encode("WIFI:T:ADB;S:studio-0123456789abcdef;P:0123456789abcdef01234567;;");
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(code->version(), 5);  // 65 bytes
    const std::string svg = code->svg();
    const int side = (code->size() + 8) * 8;
    EXPECT_NE(svg.find("width=\"" + std::to_string(side) + "\" height=\"" + std::to_string(side) + "\""), std::string::npos);
    EXPECT_NE(svg.find("viewBox=\"0 0 " + std::to_string(side) + " " + std::to_string(side) + "\""), std::string::npos);
    const std::regex path_element("<path ");
    EXPECT_EQ(std::distance(std::sregex_iterator(svg.begin(), svg.end(), path_element), std::sregex_iterator()), 1);
    // The top-left finder pattern starts after the four-module border.
    EXPECT_NE(svg.find("d=\"M32 32h56v8h-56z"), std::string::npos);
    // Nothing dark within the border.
    std::smatch m;
    const std::regex move("M(\\d+) (\\d+)h(\\d+)");
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), move); it != std::sregex_iterator(); ++it) {
        const int x = std::stoi((*it)[1]), y = std::stoi((*it)[2]), w = std::stoi((*it)[3]);
        EXPECT_GE(x, 32);
        EXPECT_GE(y, 32);
        EXPECT_LE(x + w, side - 32);
        EXPECT_LE(y + 8, side - 32);
    }
}

TEST_F(QrCodeTest, LargestVersionAndBeyond) {
    const auto largest = QrCode::encode(std::string(2331, 'x'));
    ASSERT_TRUE(largest.has_value());
    EXPECT_EQ(largest->version(), 40);
    EXPECT_FALSE(QrCode::encode(std::string(2332, 'x')).has_value());
    EXPECT_EQ(qr_data_url(std::string(2332, 'x')), "");
    const fs::path png = rasterise(largest->svg(), "v40");
    EXPECT_NE(run_command("ZXingReader '" + png.string() + "' 2>&1").find("Text:       \"" + std::string(2331, 'x') + "\""),
              std::string::npos);
}

}  // namespace
}  // namespace calvorinth::bridge
