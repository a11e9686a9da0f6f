/*
 * Sends one-off requests to an X server or one of its windows, each over a short-lived connection
 * of its own. with_display loads libX11 at run time, opens the display, runs the request and then
 * closes both. Each request looks up the Xlib functions it calls by name through xlib_function. A
 * result is false when the library or the display cannot be opened, and otherwise is whatever the
 * request returns.
 */
#include "x_close_request.hpp"

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <poll.h>

#include <chrono>
#include <functional>

namespace morvelta::testing {
namespace {

// F is an Xlib declaration's type taken with decltype, so the pointer is called with exactly that
// function's arguments.
template <typename F>
F* xlib_function(void* xlib, const char* name) {
    return reinterpret_cast<F*>(::dlsym(xlib, name));
}

// Runs `request` on a connection of our own to `display`; closing it flushes the
// request. Xlib is opened at run time so the tests need no link to it.
bool with_display(const std::string& display,
                  const std::function<bool(void* xlib, Display* x)>& request) {
    // RTLD_LOCAL keeps Xlib's symbols out of the global namespace, so only the pointers looked up
    // here reach it.
    void* xlib = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (xlib == nullptr)
        return false;
    // Stays false when the display cannot be opened, so an unreachable server and a failed request
    // look alike to the caller.
    bool sent = false;
    if (Display* x = xlib_function<decltype(XOpenDisplay)>(xlib, "XOpenDisplay")(display.c_str())) {
        sent = request(xlib, x);
        xlib_function<decltype(XCloseDisplay)>(xlib, "XCloseDisplay")(x);
    }
    ::dlclose(xlib);
    return sent;
}

}  // namespace

bool send_close_request(const std::string& display, const std::string& id) {
    return with_display(display, [&id](void* xlib, Display* x) {
        auto intern_atom = xlib_function<decltype(XInternAtom)>(xlib, "XInternAtom");
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = std::stoul(id);
        // A WM_PROTOCOLS client message carries the protocol atom in l[0] and a timestamp in l[1].
        event.xclient.message_type = intern_atom(x, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(intern_atom(x, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        // A nonzero XSendEvent only means the event was queued on this connection, not that the
        // window acted on it.
        return xlib_function<decltype(XSendEvent)>(xlib, "XSendEvent")(
                   x, event.xclient.window, False, NoEventMask, &event) != 0;
    });
}

bool destroy_window(const std::string& display, const std::string& id) {
    return with_display(display, [&id](void* xlib, Display* x) {
        xlib_function<decltype(XDestroyWindow)>(xlib, "XDestroyWindow")(x, std::stoul(id));
        // True only says a connection was made; the request is flushed when with_display closes
        // it.
        return true;
    });
}

bool answers_ping(const std::string& display, const std::string& id, int timeout_ms) {
    return with_display(display, [&id, timeout_ms](void* xlib, Display* x) {
        auto intern_atom = xlib_function<decltype(XInternAtom)>(xlib, "XInternAtom");
        const Window root =
            xlib_function<decltype(XDefaultRootWindow)>(xlib, "XDefaultRootWindow")(x);
        // The answer goes to the root window, for whoever listens there.
        xlib_function<decltype(XSelectInput)>(xlib, "XSelectInput")(x, root,
                                                                    SubstructureNotifyMask);
        const Atom protocols = intern_atom(x, "WM_PROTOCOLS", False);
        const Atom ping = intern_atom(x, "_NET_WM_PING", False);
        // The reply must carry this stamp back in l[1], so an unrelated ping answer is not taken
        // for this one.
        constexpr long stamp = 4242;
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = std::stoul(id);
        event.xclient.message_type = protocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(ping);
        event.xclient.data.l[1] = stamp;
        event.xclient.data.l[2] = static_cast<long>(event.xclient.window);
        xlib_function<decltype(XSendEvent)>(xlib, "XSendEvent")(x, event.xclient.window, False,
                                                                NoEventMask, &event);
        // The reply cannot come before the request leaves Xlib's buffer, so it is flushed before
        // waiting.
        xlib_function<decltype(XFlush)>(xlib, "XFlush")(x);
        auto pending = xlib_function<decltype(XPending)>(xlib, "XPending");
        auto next_event = xlib_function<decltype(XNextEvent)>(xlib, "XNextEvent");
        pollfd connection{xlib_function<decltype(XConnectionNumber)>(xlib, "XConnectionNumber")(x),
                          POLLIN, 0};
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        // Drains every queued event, then waits at most 10 ms on the socket for more; a 500 ms
        // timeout thus checks about fifty times.
        while (std::chrono::steady_clock::now() < deadline) {
            while (pending(x) > 0) {
                XEvent answer{};
                next_event(x, &answer);
                if (answer.type == ClientMessage && answer.xclient.message_type == protocols &&
                    static_cast<Atom>(answer.xclient.data.l[0]) == ping &&
                    answer.xclient.data.l[1] == stamp)
                    return true;
            }
            ::poll(&connection, 1, 10);
        }
        return false;
    });
}

bool display_answers(const std::string& display) {
    return with_display(display, [](void* xlib, Display* x) {
        // XSync returns only after the server has handled every request sent so far, which is the
        // round trip.
        return xlib_function<decltype(XSync)>(xlib, "XSync")(x, False) != 0;
    });
}

}  // namespace morvelta::testing
