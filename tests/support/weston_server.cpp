#include "weston_server.hpp"

#include <signal.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace morvelta::testing {

WestonServer::WestonServer(int width, int height) : x_(width, height) {
    // libwayland wants the runtime folder private to its user.
    fs::permissions(runtime_.path(), fs::perms::owner_all, fs::perm_options::replace);
    // The kiosk shell and no input method: Weston starts no helper clients of its own,
    // which would outlive it when it is killed.
    const fs::path config = runtime_.write("weston.ini", "[input-method]\npath=\n");
    log_ = runtime_.path() / "weston.log";
    weston_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"weston", "--config=" + config.string(), "--shell=kiosk-shell.so",
                                 "--backend=x11-backend.so", "--use-pixman", "--idle-time=0",
                                 "--width=" + std::to_string(width),
                                 "--height=" + std::to_string(height), "--socket=" + socket_name_,
                                 "--log=" + log_.string()},
        RunOptions{.env = {{"DISPLAY", x_.display()},
                           {"XDG_RUNTIME_DIR", runtime_.path().string()},
                           {"WAYLAND_DISPLAY", std::nullopt},
                           {"WAYLAND_SOCKET", std::nullopt}}});
    // Clients may connect once the socket exists: the compositor takes them up as soon as
    // its start-up is done.
    const fs::path socket = runtime_.path() / socket_name_;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(socket)) {
        if (weston_->finished() || std::chrono::steady_clock::now() > deadline) {
            const ProcessResult ended = weston_->wait(std::chrono::seconds(1));
            throw std::runtime_error("weston did not start:\n" + ended.err + log());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

WestonServer::~WestonServer() {
    // Before the X server it shows its output on.
    weston_.reset();
}

std::map<std::string, std::optional<std::string>> WestonServer::client_env() const {
    return {{"XDG_RUNTIME_DIR", runtime_.path().string()},
            {"WAYLAND_DISPLAY", socket_name_},
            {"WAYLAND_SOCKET", std::nullopt},
            {"SDL_VIDEODRIVER", "wayland"},
            {"DISPLAY", std::nullopt}};
}

void WestonServer::kill() {
    ::kill(weston_->pid(), SIGKILL);
    weston_->wait(std::chrono::seconds(10));
}

std::string WestonServer::log() const {
    return read_file(log_);
}

}  // namespace morvelta::testing
