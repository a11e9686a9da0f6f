// Songs followed by a long tail that is no part of them, as a partly downloaded file whose full
// size was reserved up front leaves it: how long a 2-second Ogg and MP3 take to open and to
// decode to their end through the decoder module, with 400 MB of zero bytes, a 50 GB hole
// and 200 MB of random bytes behind them. The limits are the Ogg's; the MP3 is shown beside
// it (its decoder takes random bytes for frames). Arguments, when given, set the tails' sizes
// in MB (zeros, hole, random), to measure a slow build with smaller tails.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "song_decoder.hpp"
#include "test_songs.hpp"
#include "test_support.hpp"

namespace {

using namespace morvelta;
using Clock = std::chrono::steady_clock;

// Opening and decoding to the end may take this long whatever the tail.
constexpr double limit_ms = 3000.0;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Opens and decodes the song; whether it stayed within the limit and kept its own length.
bool measure(const std::string& label, const testing::fs::path& path, std::uint64_t song_ns) {
    const auto start = Clock::now();
    FMOD_RESULT result = FMOD_OK;
    auto decoder = open_song_decoder(path.c_str(), result);
    const double open_ms = ms_since(start);
    if (decoder == nullptr) {
        std::printf("%-26s refused (%d)\n", label.c_str(), static_cast<int>(result));
        return false;
    }
    std::vector<float> buffer(4096 * max_song_channels);
    std::uint64_t played_ns = 0;
    const auto decoding = Clock::now();
    while (const std::size_t got = decoder->read(buffer.data(), 4096))
        played_ns += duration_ns(got, decoder->format().rate);
    const double decode_ms = ms_since(decoding);
    std::printf(
        "%-26s opened in %9.1f ms, decoded to the end in %9.1f ms; length %6.1f ms, "
        "played %6.1f ms\n",
        label.c_str(), open_ms, decode_ms, decoder->length_ns() / 1e6, played_ns / 1e6);
    const auto near = [&](std::uint64_t ns) {
        return ns + 50'000'000 > song_ns && ns < song_ns + 50'000'000;
    };
    return open_ms + decode_ms <= limit_ms && near(decoder->length_ns()) && near(played_ns);
}

}  // namespace

int main(int argc, char** argv) {
    constexpr std::uint64_t mb = 1'000'000;
    std::uint64_t sizes[] = {400 * mb, 50'000 * mb, 200 * mb};
    for (int i = 1; i < argc && i <= 3; ++i)
        sizes[i - 1] = std::strtoull(argv[i], nullptr, 10) * mb;
    const testing::TempDir dir;
    bool within = true;
    for (const char* name : {"song.ogg", "song.mp3"}) {
        const testing::fs::path song = dir.path() / name;
        testing::make_tone(song, 44100, 2, 2.0);
        const std::string bytes = testing::read_file(song);
        FMOD_RESULT result = FMOD_OK;
        const auto plain = open_song_decoder(song.c_str(), result);
        if (plain == nullptr)
            return 1;
        const bool counts = std::string_view(name).ends_with(".ogg");
        bool song_within = measure(std::string(name) + " alone", song, plain->length_ns());
        int case_number = 0;
        for (const testing::Tail tail :
             {testing::Tail::zeros, testing::Tail::hole, testing::Tail::random}) {
            const std::uint64_t size = sizes[case_number++];
            const std::string label = std::string(name) + " + " + std::to_string(size / mb) +
                                      " MB " + testing::tail_name(tail);
            if (tail == testing::Tail::hole && !testing::makes_sparse_files(dir.path())) {
                std::printf("%-26s skipped: no sparse files here\n", label.c_str());
                continue;
            }
            const testing::fs::path tailed = dir.write("tailed-" + std::string(name), bytes);
            testing::append_tail(tailed, tail, size);
            song_within &= measure(label, tailed, plain->length_ns());
            testing::fs::remove(tailed);
        }
        if (counts)
            within &= song_within;
    }
    std::printf("%s\n", within ? "all within limits" : "LIMIT EXCEEDED");
    return within ? 0 : 1;
}
