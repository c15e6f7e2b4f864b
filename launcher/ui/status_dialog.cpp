#include "status_dialog.hpp"

#include "utf16.hpp"

namespace calvorinth::launcher {

namespace {

constexpr std::uint32_t kChildVisible = 0x50000000;  // WS_CHILD | WS_VISIBLE
constexpr std::uint16_t kButton = 0x0080, kEdit = 0x0081, kStatic = 0x0082;

class TemplateWriter {
public:
    void u16(std::uint16_t value) {
        bytes_.push_back(std::uint8_t(value & 0xFF));
        bytes_.push_back(std::uint8_t(value >> 8));
    }
    void u32(std::uint32_t value) {
        u16(std::uint16_t(value & 0xFFFF));
        u16(std::uint16_t(value >> 16));
    }
    void text(std::string_view utf8) {
        for (char16_t unit : toUtf16(utf8)) u16(std::uint16_t(unit));
        u16(0);
    }
    void alignTo4() {
        while (bytes_.size() % 4) bytes_.push_back(0);
    }
    std::vector<std::uint8_t> take() { return std::move(bytes_); }

private:
    std::vector<std::uint8_t> bytes_;
};

struct Item {
    std::uint16_t id;
    std::uint16_t atom;
    std::int16_t x, y, cx, cy;
    std::uint32_t style;
    std::string text;
};

}  // namespace

std::vector<std::uint8_t> statusDialogTemplate(std::string_view logPath) {
    const Item items[] = {
        {101, kStatic, 12, 12, 20, 20, 0x0003, ""},  // SS_ICON
        {102, kStatic, 48, 12, 228, 12, 0, "Calvorinth 1.19-rc1"},
        {106, kStatic, 48, 30, 228, 26, 0,
         "Jalankan dan kendalikan aplikasi Android dari desktop\r\nmelalui browser, tanpa emulator."},
        {103, kStatic, 48, 62, 228, 34, 0,
         "Calvorinth berjalan di latar.\r\nMenutup browser tidak menghentikan penghubung.\r\n"
         "Untuk berhenti, pilih Tutup Calvorinth di tray."},
        {104, kStatic, 48, 102, 228, 10, 0, "Lokasi log:"},
        // WS_BORDER | WS_TABSTOP | ES_READONLY | ES_AUTOVSCROLL | ES_MULTILINE
        {105, kEdit, 48, 115, 228, 18, 0x00810844, std::string(logPath)},
        {107, kStatic, 190, 143, 86, 30, 0x000E, ""},        // SS_BITMAP
        {108, kStatic, 48, 180, 228, 26, 0x0002, "Dikembangkan oleh\r\nOrvelline"},  // SS_RIGHT
        {1, kButton, 224, 214, 52, 14, 0x00010001, "OK"},   // WS_TABSTOP | BS_DEFPUSHBUTTON
    };

    TemplateWriter out;
    // WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_CENTER | DS_MODALFRAME | DS_SETFONT
    out.u32(0x80C808C0);
    out.u32(0);
    out.u16(std::uint16_t(std::size(items)));
    for (std::int16_t value : {0, 0, 288, 236}) out.u16(std::uint16_t(value));
    out.u16(0);  // no menu
    out.u16(0);  // the standard dialog class
    out.text("Tentang Calvorinth");
    out.u16(9);
    out.text("Segoe UI");
    for (const Item& item : items) {
        out.alignTo4();
        out.u32(item.style | kChildVisible);
        out.u32(0);
        for (std::int16_t value : {item.x, item.y, item.cx, item.cy}) out.u16(std::uint16_t(value));
        out.u16(item.id);
        out.u16(0xFFFF);
        out.u16(item.atom);
        out.text(item.text);
        out.u16(0);  // no creation data
    }
    return out.take();
}

std::string statusText(std::string_view logPath) {
    const std::string em = "\u2003";
    return "Calvorinth 1.19-rc1\n"
           "Jalankan dan kendalikan aplikasi Android dari desktop melalui browser, tanpa emulator.\n"
           "Orvelline\n"
           "\n" +
           em + "Calvorinth berjalan di latar.\n\n" + em + "Menutup browser tidak menghentikan penghubung.\n" + em +
           "Untuk berhenti, pilih Tutup Calvorinth di tray.\n\n" + em + "Log: " + std::string(logPath);
}

std::vector<std::uint32_t> fitLogo(const Picture& picture, int width, int height, std::uint32_t background) {
    std::vector<std::uint32_t> out(std::size_t(width) * std::size_t(height), background);
    const long long w = picture.width, h = picture.height, W = width, H = height;
    if (w <= 0 || h <= 0) return out;
    long long dw = W, dh = h * W / w;
    if (dh > H) {
        dw = w * H / h;
        dh = H;
    }
    if (dw <= 0 || dh <= 0) return out;
    const long long offset = (H - dh) / 2;
    for (long long i = 0; i < dh; ++i) {
        for (long long j = 0; j < dw; ++j) {
            long long sx = j * w / dw, sy = i * h / dh;
            out[std::size_t((offset + i) * W + (W - dw) + j)] = picture.pixels[std::size_t(sy * w + sx)] & 0x00FFFFFF;
        }
    }
    return out;
}

std::uint32_t rgbFromColorRef(std::uint32_t colorRef) {
    return ((colorRef & 0xFF) << 16) | (colorRef & 0xFF00) | ((colorRef >> 16) & 0xFF);
}

}  // namespace calvorinth::launcher
