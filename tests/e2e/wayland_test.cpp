// The show on Wayland, under a private Weston: Esc ends it with status 0 and nothing
// written, while a compositor that goes away mid-show ends it at once with a
// report and status 101. SDL's only word of the loss is a quit event, the same one it
// posts after the last window's close request; the connection tells the two apart.
#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "display_connection.hpp"
#include "test_support.hpp"
#include "weston_server.hpp"
#include "window.hpp"

namespace morvelta::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int screen_w = 320;
constexpr int screen_h = 240;
const std::string hint =
    "note: run with `MORVELTA_BACKTRACE=1` environment variable to display a backtrace";
// A closed socket reads as EPIPE; a compositor that dies with requests of ours still
// unread leaves ECONNRESET instead.
bool is_lost_text(const std::string& text) {
    const std::string head = "Wayland connection to wayland-test broken (";
    return text == head + "Broken pipe)." || text == head + "Connection reset by peer).";
}

bool have_weston() {
    return have_program("weston");
}

// The show in `dir` as a client of `weston`; each buffer swap adds a byte to `swaps`.
RunOptions on_weston(const WestonServer& weston, const fs::path& dir, const fs::path& swaps) {
    RunOptions options{.working_dir = dir, .env = weston.client_env()};
    options.env["MORVELTA_BACKTRACE"] = std::nullopt;
    options.env["LD_PRELOAD"] = MORVELTA_SWAP_COUNT_LIBRARY;
    options.env["MORVELTA_SWAP_COUNT_FILE"] = swaps.string();
    return options;
}

// Waits until the show has shown `frames` frames: its window is up and the show runs.
bool wait_for_frames(ChildProcess& show, const fs::path& swaps, std::uintmax_t frames) {
    const auto deadline = Clock::now() + 20s;
    while (Clock::now() < deadline && !show.finished()) {
        std::error_code error;
        if (fs::file_size(swaps, error) >= frames && !error)
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

long elapsed_ms(Clock::time_point since) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// A 30-second show on a private Weston, running: it has shown its first frames.
class WaylandShow : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!have_weston())
            GTEST_SKIP() << "weston is not installed";
        weston_ = std::make_unique<WestonServer>(screen_w, screen_h);
        make_song(dir_.path() / "song.ogg", 30.0);
        make_picture(dir_.path() / "a.png", {"-size", "64x48", "xc:green"});
        const fs::path swaps = count_.path() / "swaps";
        show_ = start_morvelta(on_weston(*weston_, dir_.path(), swaps));
        ASSERT_TRUE(wait_for_frames(*show_, swaps, 10)) << show_->wait(1s).err << weston_->log();
    }

    TempDir dir_, count_;
    std::unique_ptr<WestonServer> weston_;
    std::unique_ptr<ChildProcess> show_;
};

TEST_F(WaylandShow, EscEndsTheShowWithStatus0) {
    // Weston takes its keyboard from its window on the X server, which has the focus
    // while the pointer is over it.
    ProcessResult key =
        run_process({"xdotool", "mousemove", "10", "10", "sleep", "0.3", "key", "Escape"},
                    {.env = {{"DISPLAY", weston_->x_server().display()}}});
    ASSERT_EQ(key.exit_status, 0) << key.err;
    ProcessResult run = show_->wait(10s);
    EXPECT_FALSE(run.timed_out) << "Esc did not end the show";
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.err, "");
}

TEST_F(WaylandShow, TheCompositorGoingAwayMidShowIsOneReportAndStatus101) {
    const auto killed = Clock::now();
    weston_->kill();
    // Far less than the song's length: the show did not play on blind.
    ProcessResult run = show_->wait(10s);
    RecordProperty("lost_compositor_exit_ms", std::to_string(elapsed_ms(killed)));
    std::printf("lost compositor: ended %ld ms after it\n", elapsed_ms(killed));
    ASSERT_FALSE(run.timed_out) << "the show played on";
    EXPECT_EQ(run.exit_status, 101) << run.err;
    const std::vector<std::string> lines = lines_of(run.err);
    ASSERT_EQ(lines.size(), 2u) << run.err;
    const std::string head = "thread 'main' panicked at '";
    const std::string tail = "', src\\window:172:13";
    ASSERT_TRUE(lines[0].starts_with(head) && lines[0].ends_with(tail)) << lines[0];
    EXPECT_TRUE(
        is_lost_text(lines[0].substr(head.size(), lines[0].size() - head.size() - tail.size())))
        << lines[0];
    EXPECT_EQ(lines[1], hint);
}

// Drains the window's events; true once one of them ended the stream as a failure.
bool poll_fails(GlutinWindow& window) {
    try {
        while (window.poll_input()) {
        }
    } catch (const Panic&) {
        return true;
    }
    return false;
}

// The quit event SDL posts after the last window's close request finds the connection
// working and is no failure; once the compositor is gone, the connection says so at once,
// and SDL's quit event is a failure.
TEST(Wayland, AQuitEventIsAFailureOnlyOnceTheConnectionIsLost) {
    if (!have_weston())
        GTEST_SKIP() << "weston is not installed";
    WestonServer weston(screen_w, screen_h);
    // This process is the client: each test runs in a process of its own.
    for (const auto& [name, value] : weston.client_env()) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    auto made = GlutinWindow::create(WindowSettings("morvelta", {screen_w, screen_h}));
    ASSERT_TRUE(made.is_ok()) << made.error();
    std::unique_ptr<GlutinWindow> window = std::move(made.value());

    EXPECT_EQ(lost_connection(window->sdl_window()), std::nullopt);
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    ASSERT_EQ(SDL_PushEvent(&quit), 1);
    EXPECT_FALSE(poll_fails(*window));
    EXPECT_FALSE(window->should_close());
    EXPECT_EQ(lost_connection(window->sdl_window()), std::nullopt);

    weston.kill();
    // Asked before anything has read from the connection, as a step that pumps no events
    // (the loading of the pictures) asks it.
    const std::optional<std::string> lost = lost_connection(window->sdl_window());
    ASSERT_TRUE(lost.has_value()) << "the loss was not seen before the event pump read it";
    EXPECT_TRUE(is_lost_text(*lost)) << *lost;
    bool failed = false;
    for (const auto deadline = Clock::now() + 5s; !failed && Clock::now() < deadline;
         std::this_thread::sleep_for(10ms))
        failed = poll_fails(*window);
    EXPECT_TRUE(failed) << "the loss was not noticed";
    const std::optional<std::string> read_lost = lost_connection(window->sdl_window());
    ASSERT_TRUE(read_lost.has_value());
    EXPECT_TRUE(is_lost_text(*read_lost)) << *read_lost;
    // The release on the dead connection returns.
    const auto released = Clock::now();
    window.reset();
    EXPECT_LT(Clock::now() - released, 2s);
}

}  // namespace
}  // namespace morvelta::testing
