// The X11 desktop: the root window through MIT-SHM (or XGetImage), the pointer through XFixes,
// JPEG through libjpeg-turbo, input through XTest.

#include "desktop.hpp"
#include "input_records.hpp"
#include "picture.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <sstream>
#include <vector>

namespace calvorinth::desktop {

namespace {

// A failed X request must not end the program (the default handler exits).
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

class X11Desktop final : public Desktop {
public:
    X11Desktop(Display* display, long bridge_pid) : display_(display), bridge_pid_(bridge_pid) {
        screen_ = DefaultScreen(display_);
        root_ = RootWindow(display_, screen_);
        int event = 0, error = 0, major = 0, minor = 0;
        xtest_ = XTestQueryExtension(display_, &event, &error, &major, &minor);
        xfixes_ = XFixesQueryExtension(display_, &event, &error);
        shm_ = XShmQueryExtension(display_);
        int min_code = 0, max_code = 0;
        XDisplayKeycodes(display_, &min_code, &max_code);
        spare_keycodes_ = find_spare_keycodes(min_code, max_code);
        compressor_ = tjInitCompress();
    }

    ~X11Desktop() override {
        drop_shm();
        if (compressor_) tjDestroy(compressor_);
        XCloseDisplay(display_);
    }

    Capture capture() override {
        int width = DisplayWidth(display_, screen_), height = DisplayHeight(display_, screen_);
        auto out = frame_size(width, height);
        if (!out) return {{}, "screen size"};
        XImage* image = grab(width, height);
        if (!image) return {{}, "capture failed"};
        bool standard = image->bits_per_pixel == 32 && image->red_mask == 0xff0000 && image->green_mask == 0xff00 &&
                        image->blue_mask == 0xff && image->byte_order == LSBFirst;
        if (!standard) {
            release(image);
            return {{}, "capture failed"};
        }
        Bgrx picture = (out->width == width && out->height == height)
                           ? copy(image, width, height)
                           : scale_down(reinterpret_cast<const std::uint8_t*>(image->data), {width, height},
                                        static_cast<std::size_t>(image->bytes_per_line), *out);
        release(image);
        draw_cursor(picture, frame_scale(width, height));
        return encode(picture);
    }

    bool apply(const Command& command) override {
        if (!xtest_) return false;
        int width = DisplayWidth(display_, screen_), height = DisplayHeight(display_, screen_);
        bool ok = true;
        for (const FakeEvent& e : fake_events(command, width, height)) {
            switch (e.kind) {
                case FakeEvent::Kind::motion: ok &= XTestFakeMotionEvent(display_, screen_, e.x, e.y, CurrentTime) != 0; break;
                case FakeEvent::Kind::button: ok &= XTestFakeButtonEvent(display_, e.button, e.press, CurrentTime) != 0; break;
                case FakeEvent::Kind::key: ok &= key(e.keysym, e.press); break;
                case FakeEvent::Kind::character: ok &= character(e.keysym, e.press); break;
            }
        }
        XSync(display_, False);
        return ok;
    }

    const char* platform_name() const override { return "Linux"; }

    bool bridge_running() override {
        // A zombie has ended even though signals still reach it.
        std::ifstream stat("/proc/" + std::to_string(bridge_pid_) + "/stat");
        std::string line;
        if (stat && std::getline(stat, line)) {
            auto close = line.rfind(')');
            if (close != std::string::npos && close + 2 < line.size()) {
                char state = line[close + 2];
                return state != 'Z' && state != 'X';
            }
        }
        return ::kill(static_cast<pid_t>(bridge_pid_), 0) == 0 || errno == EPERM;
    }

private:
    // Key codes without symbols. Characters take them in turn, so that a client still reading
    // the previous character's event finds its key code mapped as it was.
    std::vector<int> find_spare_keycodes(int min_code, int max_code) {
        int per = 0;
        KeySym* map = XGetKeyboardMapping(display_, static_cast<KeyCode>(min_code), max_code - min_code + 1, &per);
        std::vector<int> spare;
        if (map) {
            for (int code = max_code; code >= min_code; --code) {
                bool empty = true;
                for (int k = 0; k < per; ++k) empty &= map[(code - min_code) * per + k] == NoSymbol;
                if (empty) spare.push_back(code);
            }
            XFree(map);
        }
        return spare;
    }

    bool key(unsigned long keysym, bool press) {
        KeyCode code = XKeysymToKeycode(display_, keysym);
        if (!code) return false;
        return XTestFakeKeyEvent(display_, code, press, CurrentTime) != 0;
    }

    // A character through the next spare key code, mapped to the character's keysym.
    bool character(unsigned long keysym, bool press) {
        if (spare_keycodes_.empty()) return false;
        if (press) {
            current_keycode_ = spare_keycodes_[next_spare_++ % spare_keycodes_.size()];
            KeySym syms[2] = {keysym, keysym};
            XChangeKeyboardMapping(display_, current_keycode_, 2, syms, 1);
            XSync(display_, False);
        }
        return XTestFakeKeyEvent(display_, static_cast<unsigned>(current_keycode_), press, CurrentTime) != 0;
    }

    XImage* grab(int width, int height) {
        if (shm_) {
            if (!shm_image_ || shm_image_->width != width || shm_image_->height != height) make_shm(width, height);
            if (shm_image_ && XShmGetImage(display_, root_, shm_image_, 0, 0, AllPlanes)) return shm_image_;
            drop_shm();
            shm_ = false;  // a server that refuses shared memory (another host): plain requests from now on
        }
        return XGetImage(display_, root_, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes,
                         ZPixmap);
    }

    void release(XImage* image) {
        if (image != shm_image_) XDestroyImage(image);
    }

    void make_shm(int width, int height) {
        drop_shm();
        Visual* visual = DefaultVisual(display_, screen_);
        int depth = DefaultDepth(display_, screen_);
        shm_image_ = XShmCreateImage(display_, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &shm_info_,
                                     static_cast<unsigned>(width), static_cast<unsigned>(height));
        if (!shm_image_) return;
        shm_info_.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(shm_image_->bytes_per_line) * height,
                                 IPC_CREAT | 0600);
        if (shm_info_.shmid < 0) {
            XDestroyImage(shm_image_);
            shm_image_ = nullptr;
            return;
        }
        shm_info_.shmaddr = shm_image_->data = static_cast<char*>(shmat(shm_info_.shmid, nullptr, 0));
        shm_info_.readOnly = False;
        bool attached = XShmAttach(display_, &shm_info_);
        XSync(display_, False);
        shmctl(shm_info_.shmid, IPC_RMID, nullptr);  // freed once both sides detach
        if (!attached) {
            shmdt(shm_info_.shmaddr);
            shm_image_->data = nullptr;
            XDestroyImage(shm_image_);
            shm_image_ = nullptr;
        }
    }

    void drop_shm() {
        if (!shm_image_) return;
        XShmDetach(display_, &shm_info_);
        XSync(display_, False);
        shmdt(shm_info_.shmaddr);
        shm_image_->data = nullptr;
        XDestroyImage(shm_image_);
        shm_image_ = nullptr;
    }

    static Bgrx copy(XImage* image, int width, int height) {
        Bgrx out;
        out.size = {width, height};
        out.stride = static_cast<std::size_t>(width) * 4;
        out.pixels.resize(out.stride * height);
        for (int y = 0; y < height; ++y)
            std::copy_n(reinterpret_cast<const std::uint8_t*>(image->data) + static_cast<std::size_t>(image->bytes_per_line) * y,
                        out.stride, &out.pixels[out.stride * y]);
        return out;
    }

    void draw_cursor(Bgrx& picture, double scale) {
        if (!xfixes_) return;
        XFixesCursorImage* cursor = XFixesGetCursorImage(display_);
        if (!cursor) return;
        std::vector<std::uint32_t> argb(static_cast<std::size_t>(cursor->width) * cursor->height);
        for (std::size_t i = 0; i < argb.size(); ++i) argb[i] = static_cast<std::uint32_t>(cursor->pixels[i]);
        int left = static_cast<int>((cursor->x - cursor->xhot) * scale), top = static_cast<int>((cursor->y - cursor->yhot) * scale);
        draw_pointer(picture, argb.data(), {cursor->width, cursor->height}, left, top, scale);
        XFree(cursor);
    }

    Capture encode(const Bgrx& picture) {
        if (!compressor_) return {{}, "jpeg"};
        unsigned char* jpeg = nullptr;
        unsigned long size = 0;
        int status = tjCompress2(compressor_, picture.pixels.data(), picture.size.width, static_cast<int>(picture.stride),
                                 picture.size.height, TJPF_BGRX, &jpeg, &size, TJSAMP_420, 72, TJFLAG_FASTDCT);
        if (status != 0) {
            if (jpeg) tjFree(jpeg);
            return {{}, "jpeg"};
        }
        Capture out{std::string(reinterpret_cast<const char*>(jpeg), size), {}};
        tjFree(jpeg);
        return out;
    }

    Display* display_;
    long bridge_pid_;
    int screen_ = 0;
    Window root_ = 0;
    bool xtest_ = false, xfixes_ = false, shm_ = false;
    std::vector<int> spare_keycodes_;
    std::size_t next_spare_ = 0;
    int current_keycode_ = 0;
    XImage* shm_image_ = nullptr;
    XShmSegmentInfo shm_info_{};
    tjhandle compressor_ = nullptr;
};

}  // namespace

std::unique_ptr<Desktop> open_desktop(long bridge_pid, std::string& error) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        error = "no X display";
        return nullptr;
    }
    XSetErrorHandler(ignore_x_error);
    return std::make_unique<X11Desktop>(display, bridge_pid);
}

}  // namespace calvorinth::desktop
