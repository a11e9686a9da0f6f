// The connection to the display server, watched from before it is opened until the
// process ends.
//
// Xlib reacts to a lost server and to a refused request by printing its own message
// and calling exit(1) from inside whichever call noticed, before any release of ours.
// Both reactions are handlers that a program may replace, process-wide, so ours are
// put in place before SDL opens the display; SDL chains its own error handlers to
// whichever it found, so they stay ours until the display is closed.
//
// A lost server ends the process from the handler, with the report and the failure
// status: Xlib leaves the connection dead once the handler returns, and SDL waits for
// events on it in loops that would then never end (a window being shown or hidden), while
// unwinding through Xlib's C frames is unsound. A refused request is only recorded; the
// event poll turns it into the show's failure, so that the release still runs, up to the
// window's own release when another client has destroyed the window: SDL hides a window
// before destroying it and waits for the server's word that it is hidden, a word that
// never comes for a window the server no longer has, so the process ends there instead,
// as it does on a lost connection.
//
// libwayland has no handler to replace: a connection that breaks only fails the calls
// made on it from then on, and SDL's event pump answers its failure with one quit event,
// the same event it posts after the last window's close request. The connection itself
// tells the two apart, and whoever sees the quit event asks it; so may a step that pumps
// no events. Every later call on the dead connection fails at once, so the release after
// the report waits for nothing. (SDL 2.26's wait for a new window's first configure does
// not end on a failed connection: a compositor lost at that moment leaves SDL_CreateWindow
// looping, out of our reach.)
#pragma once

#include <optional>
#include <string>

#include "failure.hpp"

struct SDL_Window;

namespace morvelta {

// The report place of a lost display connection, and of a refused request.
inline constexpr SourcePos display_lost_pos{"src\\window", 172, 13};

// Puts our handlers in place; called before every start of SDL's video subsystem (only
// the first call does anything). Does nothing where the program is built without Xlib.
void watch_display_server();

// The first request the server refused, as Xlib's own report names it; none while all is
// well. Asking makes a round trip first: a server that is going away refuses requests
// before its connection closes, and then the loss is what ends the show.
std::optional<std::string> display_failure();

// The same, once the server has answered every request sent so far on `window`'s
// connection: for the end of a step whose requests must all have been granted.
std::optional<std::string> display_failure_once_answered(SDL_Window* window);

// Ends the process with the report of the first refused request, releasing nothing more,
// when the server no longer knows `window`: another client destroyed it. A round trip,
// made before anything of the window is released; nothing where `window` is no X11 window.
void stop_if_window_gone(SDL_Window* window);

// The report of `window`'s display connection once it has failed, as "Wayland connection
// to NAME broken (ERROR)." (NAME as WAYLAND_DISPLAY gives it, ERROR the text of the
// connection's error number); none while it works, and none on X11, whose loss the Xlib
// handler reports by itself, or where the program is built without libwayland. A
// compositor that has closed the connection counts even before anything has read from it
// since; asking costs no round trip and never waits. Main thread only.
std::optional<std::string> lost_connection(SDL_Window* window);

}  // namespace morvelta
