// A private Wayland compositor for the tests: Weston, showing its output in a window of
// a private Xvfb server. Its headless back end has no seat, on which SDL's Wayland
// start-up crashes by itself; the X11 back end has one, fed by the X server's input.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "test_support.hpp"

namespace morvelta::testing {

class WestonServer {
  public:
    // Starts Weston with an output of `width` x `height`, once its socket exists; throws
    // when Weston ends first or the time is up, with what it wrote.
    WestonServer(int width, int height);
    ~WestonServer();
    WestonServer(const WestonServer&) = delete;
    WestonServer& operator=(const WestonServer&) = delete;

    // The socket's name, as WAYLAND_DISPLAY gives it to a client.
    const std::string& socket_name() const { return socket_name_; }
    // The X server that shows the compositor's output and takes its input.
    const XvfbServer& x_server() const { return x_; }
    // The variables a client of this compositor only needs: the runtime folder, the
    // socket's name and SDL's Wayland driver; no X display to fall back on.
    std::map<std::string, std::optional<std::string>> client_env() const;
    // Ends the compositor at once (SIGKILL), as a crash would.
    void kill();
    // What the compositor wrote so far.
    std::string log() const;

  private:
    XvfbServer x_;
    TempDir runtime_;
    std::string socket_name_ = "wayland-test";
    std::unique_ptr<ChildProcess> weston_;
    fs::path log_;
};

}  // namespace morvelta::testing
