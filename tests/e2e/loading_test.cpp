// The window while the pictures load: a folder of large photos takes seconds before the
// song starts, and the window answers all along. Esc or a close request ends the
// program then and there, as during the show; a display that goes away ends it with
// the report.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "test_support.hpp"
#include "x_close_request.hpp"

namespace morvelta::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string hint =
    "note: run with `MORVELTA_BACKTRACE=1` environment variable to display a backtrace";

// Some 80 ms a picture on an idle machine (a 3-megapixel progressive JPEG of noise): the
// whole folder loads in about seven seconds.
constexpr int picture_count = 90;

// Loading the rest would take seconds more; a second is what the user may wait, and a
// busy machine gets another.
constexpr long answer_ms = 2000;

class LoadingPictures : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        folder_ = std::make_unique<TempDir>();
        make_picture(folder_->path() / "photo.jpg",
                     {"-size", "2000x1500", "xc:gray", "+noise", "random", "-interlace", "Plane",
                      "-quality", "95"});
        const fs::path show = folder_->path() / "show";
        make_song(show / "song.ogg", 2.0);
        // Links to one photo: each is loaded on its own, as a copy would be.
        for (int i = 0; i < picture_count; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "p%03d.jpg", i);
            fs::create_symlink("../photo.jpg", show / name);
        }
    }
    static void TearDownTestSuite() { folder_.reset(); }

    // Starts the show and waits until its window is up and the pictures are loading.
    std::string start(const XvfbServer& x) {
        show_ = start_morvelta(
            {.working_dir = folder_->path() / "show",
             .env = {{"DISPLAY", x.display()}, {"MORVELTA_BACKTRACE", std::nullopt}}});
        std::string window = wait_for_morvelta_window(x.display(), *show_);
        std::this_thread::sleep_for(1s);
        return window;
    }

    // The show's end, and how long after `since` it came.
    ProcessResult end_after(Clock::time_point since, long& ms) {
        ProcessResult run = show_->wait(60s);
        ms = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
        std::printf("ended %ld ms after\n", ms);
        return run;
    }

    static inline std::unique_ptr<TempDir> folder_;
    std::unique_ptr<ChildProcess> show_;
};

TEST_F(LoadingPictures, TheWindowAnswersPingsAndEscOrClosingEndsTheProgramAtOnceWithStatus0) {
    for (const bool esc : {true, false}) {
        SCOPED_TRACE(esc ? "Esc" : "close request");
        XvfbServer x(320, 240);
        const std::string window = start(x);
        ASSERT_NE(window, "") << show_->wait(1s).err;
        ASSERT_FALSE(show_->finished());
        // A desktop that pings its windows marks a silent one as not responding.
        EXPECT_TRUE(answers_ping(x.display(), window, static_cast<int>(answer_ms)));
        const auto asked = Clock::now();
        if (esc) {
            run_process({"xdotool", "key", "--window", window, "Escape"},
                        {.env = {{"DISPLAY", x.display()}}});
        } else {
            ASSERT_TRUE(send_close_request(x.display(), window));
        }
        long ms = 0;
        ProcessResult run = end_after(asked, ms);
        EXPECT_EQ(run.exit_status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_LT(ms, answer_ms);
    }
}

TEST_F(LoadingPictures, TheDisplayGoingAwayIsOneReportAndStatus101AtOnce) {
    XvfbServer x(320, 240);
    const std::string display = x.display();
    ASSERT_NE(start(x), "") << show_->wait(1s).err;
    ASSERT_FALSE(show_->finished());
    const auto killed = Clock::now();
    x.stop();
    long ms = 0;
    ProcessResult run = end_after(killed, ms);
    EXPECT_EQ(run.exit_status, 101);
    EXPECT_EQ(run.err, "thread 'main' panicked at 'X connection to " + display +
                           " broken (explicit kill or server shutdown).', src\\window:172:13\n" +
                           hint + "\n");
    EXPECT_LT(ms, answer_ms);
}

}  // namespace
}  // namespace morvelta::testing
