/*
 * Builds the songs the playback tests hear, by running sox and lame as child processes, and edits
 * finished Ogg files. with_declared_format rewrites the first page's Vorbis identification header
 * and reseals that page with ogg_crc. append_tail grows a file on disk, and makes_sparse_files
 * reuses it on a probe file. Tool and file failures surface as std::runtime_error.
 */
#include "test_songs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <stdexcept>
#include <vector>

#include "test_support.hpp"

namespace morvelta::testing {
namespace {

// Turns a tool's nonzero exit status into an exception that carries the tool's standard error.
void run_or_throw(const std::vector<std::string>& argv) {
    ProcessResult made = run_process(argv, {});
    if (made.exit_status != 0)
        throw std::runtime_error(argv[0] + " failed: " + made.err);
}

// The Ogg page checksum: CRC-32 with polynomial 0x04c11db7, no reflection, over the page with
// its checksum field zeroed.
std::uint32_t ogg_crc(const std::string& page) {
    // Bits go in most significant first, from zero, with no final inversion.
    std::uint32_t crc = 0;
    for (unsigned char byte : page) {
        crc ^= static_cast<std::uint32_t>(byte) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04c11db7u : crc << 1;
    }
    return crc;
}

}  // namespace

void make_tone(const fs::path& path, int rate, int channels, double seconds, double frequency) {
    fs::create_directories(path.parent_path());
    const std::vector<std::string> tone{
        "synth", std::to_string(seconds), "sine", std::to_string(frequency), "vol", "0.5"};
    auto sox = [&](const fs::path& out) {
        std::vector<std::string> argv{
            "sox", "-n", "-r",        std::to_string(rate), "-c", std::to_string(channels),
            "-b",  "16", out.string()};
        argv.insert(argv.end(), tone.begin(), tone.end());
        run_or_throw(argv);
    };
    // Sox picks the container from the extension; an MP3 is encoded by lame from a temporary WAV,
    // which is then deleted.
    if (path.extension() != ".mp3") {
        sox(path);
        return;
    }
    fs::path wav = path;
    wav += ".wav";
    sox(wav);
    run_or_throw({"lame", "--quiet", wav.string(), path.string()});
    fs::remove(wav);
}

std::string decoded_by_sox(const fs::path& path) {
    ProcessResult decoded =
        run_process({"sox", path.string(), "-t", "raw", "-e", "signed", "-b", "16", "-"}, {});
    if (decoded.exit_status != 0)
        throw std::runtime_error("sox failed: " + decoded.err);
    return decoded.out;
}

std::string with_declared_format(std::string ogg, int channels, std::uint32_t rate) {
    // The first page holds the identification header alone: "\x01vorbis", the version, the
    // channel count (one byte), then the rate (four bytes, little-endian).
    const std::size_t segments = static_cast<unsigned char>(ogg.at(26));
    // With one segment of 30 bytes, the header ends at 28 and the page spans 58 bytes.
    const std::size_t header = 27 + segments;
    if (ogg.compare(header, 7, "\x01vorbis") != 0)
        throw std::runtime_error("not an Ogg Vorbis song");
    std::size_t page_bytes = header;
    for (std::size_t i = 0; i < segments; ++i)
        page_bytes += static_cast<unsigned char>(ogg[27 + i]);
    // Offset 11 skips the 7-byte signature and 4-byte version: with header 28 the channel byte is
    // 39 and the rate fills 40 to 43, low byte first.
    ogg[header + 11] = static_cast<char>(channels);
    for (int i = 0; i < 4; ++i)
        ogg[header + 12 + static_cast<std::size_t>(i)] = static_cast<char>(rate >> (8 * i));
    // The checksum field, bytes 22 to 25, must be zero while the page is summed.
    ogg.replace(22, 4, 4, '\0');
    const std::uint32_t crc = ogg_crc(ogg.substr(0, page_bytes));
    for (int i = 0; i < 4; ++i)
        ogg[22 + static_cast<std::size_t>(i)] = static_cast<char>(crc >> (8 * i));
    return ogg;
}

const char* tail_name(Tail tail) {
    switch (tail) {
        case Tail::zeros:
            return "zeros";
        case Tail::hole:
            return "hole";
        case Tail::random:
            return "random";
    }
    return "?";
}

void append_tail(const fs::path& path, Tail tail, std::uint64_t bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("cannot open " + path.string());
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0;
    // Only the end of file moves; no data is written.
    if (tail == Tail::hole) {
        ok = ok && ::ftruncate(fd, info.st_size + static_cast<off_t>(bytes)) == 0;
    } else {
        // The fixed seed gives the same random bytes each run; a zero tail writes the vector's
        // initial zeros.
        std::mt19937_64 random(7);
        std::vector<std::uint64_t> block((1 << 20) / sizeof(std::uint64_t));
        // Writes 1 MiB blocks: 400,000,000 bytes are 381 full blocks, then 492,544. A short write
        // ends the loop.
        for (std::uint64_t left = bytes; ok && left > 0;) {
            if (tail == Tail::random)
                std::generate(block.begin(), block.end(), random);
            const auto count = static_cast<std::size_t>(
                std::min<std::uint64_t>(left, block.size() * sizeof(std::uint64_t)));
            ok = ::write(fd, block.data(), count) == static_cast<ssize_t>(count);
            left -= count;
        }
    }
    ::close(fd);
    if (!ok)
        throw std::runtime_error("cannot add a tail to " + path.string());
}

bool makes_sparse_files(const fs::path& dir) {
    const fs::path probe = dir / ".sparse-probe";
    std::ofstream(probe.string()).close();  // empty
    bool sparse = false;
    try {
        append_tail(probe, Tail::hole, 64 << 20);
        struct stat info {};
        // st_blocks counts 512-byte units, so the 64 MiB hole passes under 32 MiB allocated; a
        // failed append counts as not sparse.
        sparse = ::stat(probe.c_str(), &info) == 0 && info.st_blocks * 512 < info.st_size / 2;
    } catch (const std::runtime_error&) {
    }
    std::error_code ignored;
    fs::remove(probe, ignored);
    return sparse;
}

}  // namespace morvelta::testing
