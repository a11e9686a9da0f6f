#include "display_connection.hpp"

#include <SDL.h>
#include <SDL_syswm.h>

#include <cstdlib>

#include "debug_form.hpp"

#ifdef MORVELTA_X11
#include <X11/Xlib.h>
#endif
// SDL's window information names the Wayland display only where SDL has the driver.
#if defined(MORVELTA_WAYLAND) && defined(SDL_VIDEO_DRIVER_WAYLAND)
#define MORVELTA_ASK_WAYLAND
#include <poll.h>
#include <sys/socket.h>
#include <wayland-client.h>

#include <cerrno>
#endif

namespace morvelta {
namespace {

#ifdef MORVELTA_X11
// Set by the error handler, on the main thread (the only one that talks to the server),
// and read there by the event poll.
struct Refusal {
    Display* display = nullptr;
    std::optional<std::string> text;
};

Refusal& refusal() {
    static Refusal first;
    return first;
}

std::string refusal_text(Display* display, int error_code) {
    char text[256] = {};
    XGetErrorText(display, error_code, text, sizeof text);
    return "X Error of failed request:  " + std::string(text);
}

// Called by Xlib when the connection breaks, from whichever of its calls noticed.
int on_lost_connection(Display* display) {
    stop_now("X connection to " + std::string(DisplayString(display)) +
                 " broken (explicit kill or server shutdown).",
             display_lost_pos);
}

// A server going away refuses requests on windows it has already freed, and a window
// destroyed by another client is refused too: the show stops with a report either way,
// from the poll, not from inside Xlib.
int on_refused_request(Display* display, XErrorEvent* error) {
    Refusal& first = refusal();
    if (!first.text) {
        first.display = display;
        first.text = refusal_text(display, error->error_code);
    }
    return 0;
}
#endif

#ifdef MORVELTA_ASK_WAYLAND
// The error of a connection the compositor has closed although libwayland has not read
// from it since (nothing pumps events while pictures load): the socket's pending error
// (ECONNRESET when requests of ours were left unread), which is taken as libwayland's
// next read would take it, or the EPIPE libwayland makes of a plain end. The events that
// wait on the socket stay there for SDL.
int hung_up_error(wl_display* display) {
    pollfd socket{wl_display_get_fd(display), 0, 0};
    if (::poll(&socket, 1, 0) != 1 || (socket.revents & (POLLHUP | POLLERR)) == 0)
        return 0;
    int pending = 0;
    socklen_t size = sizeof pending;
    if (::getsockopt(socket.fd, SOL_SOCKET, SO_ERROR, &pending, &size) == 0 && pending != 0)
        return pending;
    return EPIPE;
}
#endif

#if defined(MORVELTA_X11) || defined(MORVELTA_ASK_WAYLAND)
// What SDL tells of `window` on the windowing system `subsystem`; none for a window of
// another system.
std::optional<SDL_SysWMinfo> system_info(SDL_Window* window, SDL_SYSWM_TYPE subsystem) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window == nullptr || SDL_GetWindowWMInfo(window, &info) != SDL_TRUE ||
        info.subsystem != subsystem)
        return std::nullopt;
    return info;
}
#endif

}  // namespace

void watch_display_server() {
#ifdef MORVELTA_X11
    static const bool watched = [] {
        XSetIOErrorHandler(on_lost_connection);
        XSetErrorHandler(on_refused_request);
        return true;
    }();
    (void)watched;
#endif
}

std::optional<std::string> display_failure() {
#ifdef MORVELTA_X11
    const Refusal& first = refusal();
    // A dying server closes the connection instead of answering the round trip.
    if (first.text)
        XSync(first.display, False);
    return first.text;
#else
    return std::nullopt;
#endif
}

std::optional<std::string> display_failure_once_answered([[maybe_unused]] SDL_Window* window) {
#ifdef MORVELTA_X11
    if (const std::optional<SDL_SysWMinfo> info = system_info(window, SDL_SYSWM_X11))
        XSync(info->info.x11.display, False);
#endif
    return display_failure();
}

void stop_if_window_gone([[maybe_unused]] SDL_Window* window) {
#ifdef MORVELTA_X11
    const std::optional<SDL_SysWMinfo> info = system_info(window, SDL_SYSWM_X11);
    if (!info)
        return;
    Display* display = info->info.x11.display;
    // The server refuses the question about a window it has freed (BadWindow), and the
    // handler records the refusal when it is the first.
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, info->info.x11.window, &attributes) != 0)
        return;
    const Refusal& first = refusal();
    stop_now(first.text ? *first.text : refusal_text(display, BadWindow), display_lost_pos);
#endif
}

std::optional<std::string> lost_connection([[maybe_unused]] SDL_Window* window) {
#ifdef MORVELTA_ASK_WAYLAND
    const std::optional<SDL_SysWMinfo> info = system_info(window, SDL_SYSWM_WAYLAND);
    if (!info || info->info.wl.display == nullptr)
        return std::nullopt;
    // libwayland keeps the first fatal error of the connection: the reading or writing
    // that failed (a closed socket reads as EPIPE), or EPROTO after a protocol error.
    int error = wl_display_get_error(info->info.wl.display);
    if (error == 0)
        error = hung_up_error(info->info.wl.display);
    if (error == 0)
        return std::nullopt;
    // SDL connects without a name, so libwayland takes the one the environment gives.
    const char* name = std::getenv("WAYLAND_DISPLAY");
    return "Wayland connection to " + std::string(name != nullptr ? name : "wayland-0") +
           " broken (" + os_error_message(error) + ").";
#else
    return std::nullopt;
#endif
}

}  // namespace morvelta
