// Ogg Vorbis decoding through libvorbisfile.
#define OV_EXCLUDE_STATIC_CALLBACKS
#include <ogg/ogg.h>
#include <sys/stat.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "song_decoder.hpp"

namespace morvelta {

namespace {

// The longest Ogg page: its header, 255 lacing values and 255 segments of 255 bytes each.
constexpr std::size_t longest_page = 27 + 255 + 255 * 255;

// The length of the Ogg page at the start of `bytes` when a whole one is there with the right
// checksum (libogg's own test, as it syncs on pages); 0 otherwise.
std::size_t page_at(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 27 || std::memcmp(bytes.data(), "OggS", 4) != 0)
        return 0;
    const std::size_t header = 27 + std::size_t{bytes[26]};
    if (bytes.size() < header)
        return 0;
    std::size_t body = 0;
    for (std::size_t i = 27; i < header; ++i)
        body += bytes[i];
    if (bytes.size() < header + body)
        return 0;
    // libogg writes the checksum it computes into the header: a copy's.
    std::array<std::uint8_t, 27 + 255> copy{};
    std::memcpy(copy.data(), bytes.data(), header);
    ogg_page page{copy.data(), static_cast<long>(header),
                  const_cast<std::uint8_t*>(bytes.data() + header), static_cast<long>(body)};
    ogg_page_checksum_set(&page);
    return std::memcmp(copy.data() + 22, bytes.data() + 22, 4) == 0 ? header + body : 0;
}

// Where the last whole Ogg page from `start` on ends, in a file of `size` bytes; none when
// there is no page or the file cannot be read. Searched from the end backwards in growing
// steps, page starts in data only: a page begins with "OggS", never in a hole of a sparse
// file, so holes cost nothing however long, and data without pages is read once.
std::optional<std::uint64_t> last_page_end(const FileDescriptor& file, std::uint64_t start,
                                           std::uint64_t size) {
    constexpr std::uint64_t first_step = 64 << 10;
    constexpr std::uint64_t longest_step = 4 << 20;
    std::uint64_t step = first_step;
    std::vector<std::uint8_t> bytes;
    const std::vector<ByteRange> ranges = file.data_ranges(start, size);
    for (auto range = ranges.rbegin(); range != ranges.rend(); ++range) {
        for (std::uint64_t end = range->end; end > range->begin;) {
            // Pages that start in [begin, end); they may run on past `end`, over holes too.
            const std::uint64_t begin = end - std::min(step, end - range->begin);
            step = std::min(step * 2, longest_step);
            bytes.resize(static_cast<std::size_t>(std::min(size, end + longest_page) - begin));
            const auto got = file.read_at(begin, bytes);
            if (!got)
                return std::nullopt;
            const std::span<const std::uint8_t> read(bytes.data(), *got);
            const std::string_view text(reinterpret_cast<const char*>(read.data()), read.size());
            // Every start is tried, those inside a page found too: the page reaching furthest.
            std::optional<std::uint64_t> furthest;
            for (std::size_t at = text.find("OggS"); at < end - begin;
                 at = text.find("OggS", at + 1)) {
                if (const std::size_t length = page_at(read.subspan(at)))
                    furthest = std::max(furthest.value_or(0), begin + at + length);
            }
            if (furthest)
                return furthest;
            end = begin;
        }
    }
    return std::nullopt;
}

// Ogg Vorbis through libvorbisfile, reading our own descriptor.
class OggDecoder final : public SongDecoder {
  public:
    static std::unique_ptr<OggDecoder> open(std::unique_ptr<FileDescriptor> file,
                                            std::uint64_t audio_offset, FMOD_RESULT& result) {
        std::unique_ptr<OggDecoder> decoder(new OggDecoder(std::move(file), audio_offset));
        result = decoder->start();
        if (result != FMOD_OK)
            return nullptr;
        return decoder;
    }

    ~OggDecoder() override {
        if (opened_)
            ov_clear(&file_state_);
    }

    std::size_t read(float* out, std::size_t frames) override {
        const int wanted = static_cast<int>(std::min<std::size_t>(frames, 1 << 16));
        for (;;) {
            float** planes = nullptr;
            int link = 0;
            const long got = ov_read_float(&file_state_, &planes, wanted, &link);
            if (got == OV_HOLE)
                continue;  // a gap in the data: go on after it
            if (got <= 0)
                return 0;
            // Each read stays within one link; every link's format was checked at opening.
            const vorbis_info* info = ov_info(&file_state_, link);
            if (info == nullptr)
                return 0;
            format_ = {static_cast<int>(info->rate), info->channels};
            const auto count = static_cast<std::size_t>(got);
            const auto channels = static_cast<std::size_t>(info->channels);
            for (std::size_t c = 0; c < channels; ++c) {
                const float* plane = planes[c];
                for (std::size_t i = 0; i < count; ++i)
                    out[i * channels + c] = plane[i];
            }
            return count;
        }
    }

    bool rewind() override { return ov_pcm_seek(&file_state_, 0) == 0; }

  private:
    OggDecoder(std::unique_ptr<FileDescriptor> file, std::uint64_t audio_offset)
        : file_(std::move(file)), audio_offset_(audio_offset) {}

    // libvorbisfile sees the file from the Ogg stream on, where tags in front of it are not
    // its, up to the end of its last page: reads stop there, and its end is there.

    static std::size_t read_file(void* out, std::size_t size, std::size_t count, void* source) {
        auto* decoder = static_cast<OggDecoder*>(source);
        if (size == 0)
            return 0;
        const auto left = static_cast<std::uint64_t>(
            std::max<ogg_int64_t>(decoder->end_ - decoder->position_, 0));
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(left / size, count));
        const auto got = decoder->file_->read_at(decoder->audio_offset_ + decoder->position_,
                                                 {static_cast<std::uint8_t*>(out), wanted * size});
        if (!got)
            return 0;  // errno tells libvorbisfile it failed
        if (*got == 0)
            errno = 0;  // the end, no failure
        decoder->position_ += static_cast<ogg_int64_t>(*got);
        return *got / size;
    }
    static int seek_file(void* source, ogg_int64_t offset, int whence) {
        auto* decoder = static_cast<OggDecoder*>(source);
        ogg_int64_t base = 0;
        if (whence == SEEK_CUR)
            base = decoder->position_;
        else if (whence == SEEK_END)
            base = decoder->end_;
        else if (whence != SEEK_SET)
            return -1;
        if (offset < -base)
            return -1;
        decoder->position_ = base + offset;
        return 0;
    }
    static long tell_file(void* source) {
        return static_cast<long>(static_cast<OggDecoder*>(source)->position_);
    }

    FMOD_RESULT start() {
        struct stat info {};
        if (::fstat(file_->get(), &info) != 0)
            return FMOD_ERR_FILE_BAD;
        const auto size = static_cast<std::uint64_t>(info.st_size);
        // Behind the last page may come a long stretch without any, as a partly downloaded
        // file whose full size was reserved leaves it. libvorbisfile looks for the last page
        // backwards from the end in small steps, each read on to the end again: with the end
        // moved to that page, it finds it in its first step.
        end_ = static_cast<ogg_int64_t>(last_page_end(*file_, audio_offset_, size).value_or(size) -
                                        audio_offset_);
        const ov_callbacks callbacks{read_file, seek_file, nullptr, tell_file};
        const int opened = ov_open_callbacks(this, &file_state_, nullptr, 0, callbacks);
        if (opened == OV_EREAD)
            return FMOD_ERR_FILE_BAD;
        if (opened != 0)
            return FMOD_ERR_FORMAT;
        opened_ = true;
        // A chained stream's links may each have a format of their own; the song lasts as
        // long as all of them, each at its own rate.
        const long links = ov_streams(&file_state_);
        for (long link = 0; link < links; ++link) {
            const vorbis_info* info = ov_info(&file_state_, static_cast<int>(link));
            const ogg_int64_t frames = ov_pcm_total(&file_state_, static_cast<int>(link));
            if (info == nullptr || frames < 0 || info->rate > INT32_MAX)
                return FMOD_ERR_FORMAT;
            const SongFormat format{static_cast<int>(info->rate), info->channels};
            if (!playable(format))
                return FMOD_ERR_FORMAT;
            if (link == 0)
                format_ = format;
            length_ns_ += duration_ns(static_cast<std::uint64_t>(frames), format.rate);
        }
        if (links <= 0 || length_ns_ == 0)
            return FMOD_ERR_FORMAT;
        return FMOD_OK;
    }

    std::unique_ptr<FileDescriptor> file_;
    std::uint64_t audio_offset_;
    ogg_int64_t position_ = 0;  // from the Ogg stream's start
    ogg_int64_t end_ = 0;       // the end of its last page, from the same
    OggVorbis_File file_state_{};
    bool opened_ = false;
};

}  // namespace

std::unique_ptr<SongDecoder> open_ogg_decoder(std::unique_ptr<FileDescriptor> file,
                                              std::uint64_t audio_offset, FMOD_RESULT& result) {
    return OggDecoder::open(std::move(file), audio_offset, result);
}

}  // namespace morvelta
