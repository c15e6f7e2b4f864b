#include "ui_win.hpp"

#include "embedded_win.hpp"
#include "shell_win.hpp"
#include "status_dialog.hpp"

#include <windows.h>
#include <wincodec.h>

#include <cstring>
#include <optional>

namespace calvorinth::launcher::win {

namespace {

template <class T>
class Com {
public:
    ~Com() {
        if (pointer_) pointer_->Release();
    }
    T** out() { return &pointer_; }
    T* operator->() const { return pointer_; }
    T* get() const { return pointer_; }

private:
    T* pointer_ = nullptr;
};

// The embedded JPEG decoded by the Windows Imaging Component into 0x00RRGGBB pixels.
std::optional<Picture> decodeLogo() {
    std::string_view jpeg = embeddedLogo();
    Com<IWICImagingFactory> factory;
    Com<IWICStream> stream;
    Com<IWICBitmapDecoder> decoder;
    Com<IWICBitmapFrameDecode> frame;
    Com<IWICFormatConverter> converter;
    if (FAILED(::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                  reinterpret_cast<void**>(factory.out()))) ||
        FAILED(factory->CreateStream(stream.out())) ||
        FAILED(stream->InitializeFromMemory(reinterpret_cast<BYTE*>(const_cast<char*>(jpeg.data())), DWORD(jpeg.size()))) ||
        FAILED(factory->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnDemand, decoder.out())) ||
        FAILED(decoder->GetFrame(0, frame.out())) || FAILED(factory->CreateFormatConverter(converter.out())) ||
        FAILED(converter->Initialize(frame.get(), GUID_WICPixelFormat32bppBGR, WICBitmapDitherTypeNone, nullptr, 0.0,
                                     WICBitmapPaletteTypeCustom))) {
        return std::nullopt;
    }
    UINT width = 0, height = 0;
    if (FAILED(converter->GetSize(&width, &height)) || width == 0 || height == 0) return std::nullopt;
    Picture picture{int(width), int(height), std::vector<std::uint32_t>(std::size_t(width) * height)};
    // Bytes blue, green, red, unused: as a little-endian value 0x??RRGGBB.
    if (FAILED(converter->CopyPixels(nullptr, width * 4, UINT(picture.pixels.size() * 4),
                                     reinterpret_cast<BYTE*>(picture.pixels.data())))) {
        return std::nullopt;
    }
    for (auto& pixel : picture.pixels) pixel &= 0x00FFFFFF;
    return picture;
}

void setDeveloperLogo(HWND dialog) {
    auto picture = decodeLogo();
    if (!picture) return;
    HWND control = ::GetDlgItem(dialog, kLogoControl);
    RECT client{};
    ::GetClientRect(control, &client);
    const int width = client.right, height = client.bottom;
    if (width < 1 || height < 1) return;

    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = ::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!bitmap || !bits) {
        if (bitmap) ::DeleteObject(bitmap);
        return;
    }
    auto pixels = fitLogo(*picture, width, height, rgbFromColorRef(::GetSysColor(COLOR_BTNFACE)));
    std::memcpy(bits, pixels.data(), pixels.size() * sizeof(std::uint32_t));
    ::SendDlgItemMessageW(dialog, kLogoControl, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap));
}

INT_PTR CALLBACK dialogProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
    case WM_INITDIALOG: {
        setDeveloperLogo(dialog);
        HINSTANCE module = ::GetModuleHandleW(nullptr);
        auto big = static_cast<HICON>(::LoadImageW(module, MAKEINTRESOURCEW(1), IMAGE_ICON, 32, 32, LR_SHARED));
        if (!big) big = ::LoadIconW(nullptr, MAKEINTRESOURCEW(32512));  // IDI_APPLICATION
        ::SendMessageW(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
        if (auto small = static_cast<HICON>(::LoadImageW(module, MAKEINTRESOURCEW(1), IMAGE_ICON, 16, 16, LR_SHARED))) {
            ::SendMessageW(dialog, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
        }
        ::SendDlgItemMessageW(dialog, kIconControl, STM_SETICON, reinterpret_cast<WPARAM>(big), 0);
        ::SetFocus(::GetDlgItem(dialog, IDOK));
        return 0;  // the focus is set
    }
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
            ::EndDialog(dialog, LOWORD(wParam));
            return 1;
        }
        return 0;
    case WM_CLOSE:
        ::EndDialog(dialog, IDCANCEL);
        return 1;
    case WM_DESTROY:
        if (auto bitmap = reinterpret_cast<HBITMAP>(
                ::SendDlgItemMessageW(dialog, kLogoControl, STM_GETIMAGE, IMAGE_BITMAP, 0))) {
            ::DeleteObject(bitmap);
        }
        return 0;
    default:
        return 0;
    }
}

}  // namespace

void showStatusDialog(const std::string& logPath) {
    std::vector<std::uint8_t> dialogTemplate = statusDialogTemplate(logPath);
    HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    INT_PTR result = ::DialogBoxIndirectParamW(::GetModuleHandleW(nullptr),
                                               reinterpret_cast<LPCDLGTEMPLATEW>(dialogTemplate.data()), nullptr,
                                               dialogProcedure, 0);
    if (SUCCEEDED(com)) ::CoUninitialize();
    if (result == -1) box(statusText(logPath), MB_OK | MB_ICONASTERISK);
}

}  // namespace calvorinth::launcher::win
