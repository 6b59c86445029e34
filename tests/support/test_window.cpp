#include "test_window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <algorithm>
#include <cstdlib>
#include <dlfcn.h>

#include "app.h"
#include "globals.h"

void keep_renderer_loaded() {
    for (const char *path : {"/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so",
                             "/usr/lib/x86_64-linux-gnu/dri/tls/swrast_dri.so"})
        dlopen(path, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

bool display_named() {
    const char *display = std::getenv("DISPLAY");
    return display && *display;
}

namespace {

// Without a window manager the X server gives the focus to the window under
// the pointer, and a round pauses when its window loses the focus. The
// window takes the focus for good, and the focus events of its start are
// dropped, so that frames run by the tests see no focus change of their own.
void hold_the_focus() {
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return;
    XSetInputFocus(display, static_cast<::Window>(window.getSystemHandle()), RevertToParent,
                   CurrentTime);
    XSync(display, False);
    XCloseDisplay(display);
    sf::Event dropped;
    for (int i = 0; i < 20; ++i) {
        while (window.pollEvent(dropped)) {
        }
        sf::sleep(sf::milliseconds(5));
    }
}

} // namespace

bool open_game_window() {
    if (window_exists() && window.isOpen())
        return true;
    // The first time, or again after a test has closed the window (Quit).
    if (!open_window())
        return false;
    keep_renderer_loaded();
    static bool set_up = false;
    if (!set_up) {
        setup_game();
        set_up = true;
    }
    window.setFramerateLimit(0); // the tests need no pace
    // Whole on the screen, so the X server can show all of it.
    window.setPosition(sf::Vector2i(0, 0));
    hold_the_focus();
    return true;
}

sf::Image drawn_frame() {
    sf::Texture texture;
    texture.create(window.getSize().x, window.getSize().y);
    texture.update(window);
    return texture.copyToImage();
}

namespace {
// An X error makes the picture empty instead of ending the test program.
int ignore_x_error(Display *, XErrorEvent *) {
    return 0;
}
} // namespace

sf::Image shown_frame() {
    sf::Image image;
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return image;
    XSetErrorHandler(ignore_x_error);
    // The screen's copy of the window, read from the root window, which can
    // always be read whatever the visual of the window.
    const ::Window handle = static_cast<::Window>(window.getSystemHandle());
    const ::Window root = DefaultRootWindow(display);
    int x = 0, y = 0;
    ::Window child;
    XTranslateCoordinates(display, handle, root, 0, 0, &x, &y, &child);
    const sf::Vector2u size = window.getSize();
    XImage *shot = XGetImage(display, root, x, y, size.x, size.y, AllPlanes, ZPixmap);
    if (shot) {
        image.create(size.x, size.y);
        for (unsigned row = 0; row < size.y; ++row)
            for (unsigned column = 0; column < size.x; ++column) {
                const unsigned long pixel = XGetPixel(shot, column, row);
                image.setPixel(column, row,
                               sf::Color((pixel & shot->red_mask) >> 16,
                                         (pixel & shot->green_mask) >> 8, pixel & shot->blue_mask));
            }
        XDestroyImage(shot);
    }
    XCloseDisplay(display);
    return image;
}

namespace {
bool lit(sf::Color c) {
    return c.r > 100 || c.g > 100 || c.b > 100;
}
} // namespace

PixelBox lit_box(const sf::Image &image, const sf::IntRect &area) {
    PixelBox box;
    for (int y = area.top; y < area.top + area.height; ++y)
        for (int x = area.left; x < area.left + area.width; ++x) {
            if (!lit(image.getPixel(x, y)))
                continue;
            if (box.empty) {
                box = PixelBox{false, x, y, x, y};
            } else {
                box.left = std::min(box.left, x);
                box.right = std::max(box.right, x);
                box.top = std::min(box.top, y);
                box.bottom = std::max(box.bottom, y);
            }
        }
    return box;
}

std::vector<PixelBox> lit_bands(const sf::Image &image, const sf::IntRect &area) {
    std::vector<PixelBox> bands;
    bool inside = false;
    for (int y = area.top; y < area.top + area.height; ++y) {
        const PixelBox row = lit_box(image, sf::IntRect(area.left, y, area.width, 1));
        if (row.empty) {
            inside = false;
            continue;
        }
        if (!inside)
            bands.push_back(row);
        PixelBox &band = bands.back();
        band.left = std::min(band.left, row.left);
        band.right = std::max(band.right, row.right);
        band.bottom = y;
        inside = true;
    }
    return bands;
}

bool colour_near(sf::Color actual, sf::Color expected, int tolerance) {
    return std::abs(actual.r - expected.r) <= tolerance &&
           std::abs(actual.g - expected.g) <= tolerance &&
           std::abs(actual.b - expected.b) <= tolerance;
}

void send_key(const char *keysym) {
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return;
    const ::Window target = static_cast<::Window>(window.getSystemHandle());
    XEvent key{};
    key.xkey.display = display;
    key.xkey.window = target;
    key.xkey.root = DefaultRootWindow(display);
    key.xkey.subwindow = 0;
    key.xkey.time = CurrentTime;
    key.xkey.same_screen = True;
    key.xkey.keycode = XKeysymToKeycode(display, XStringToKeysym(keysym));
    key.type = KeyPress;
    XSendEvent(display, target, True, KeyPressMask, &key);
    key.type = KeyRelease;
    XSendEvent(display, target, True, KeyReleaseMask, &key);
    XSync(display, False);
    XCloseDisplay(display);
}

sf::Image window_icon_shown() {
    sf::Image icon;
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return icon;
    const Atom property = XInternAtom(display, "_NET_WM_ICON", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(display, static_cast<::Window>(window.getSystemHandle()), property, 0,
                           1 << 20, False, AnyPropertyType, &type, &format, &count, &left,
                           &data) == Success &&
        data && format == 32 && count >= 2) {
        // Width, height, then one ARGB pixel each, held in longs.
        const unsigned long *values = reinterpret_cast<const unsigned long *>(data);
        const unsigned width = values[0], height = values[1];
        if (count >= 2 + static_cast<unsigned long>(width) * height) {
            icon.create(width, height);
            for (unsigned y = 0; y < height; ++y)
                for (unsigned x = 0; x < width; ++x) {
                    const unsigned long argb = values[2 + y * width + x];
                    icon.setPixel(x, y,
                                  sf::Color((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF,
                                            (argb >> 24) & 0xFF));
                }
        }
    }
    if (data)
        XFree(data);
    XCloseDisplay(display);
    return icon;
}
