#include "audio-import/decoder.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio-import/frame_placer.hpp"
#include "audio-import/header_sizes.hpp"
#include "audio-import/ogg_timeline.hpp"
#include "base/text.hpp"

namespace norva::audio_import {
namespace {

// Containers are judged by their content, never by the file's name.
constexpr const char* ALLOWED_CONTAINERS = "wav,aiff,caf,flac,mp3,aac,mov,ogg,matroska";

constexpr std::array<std::string_view, 11> ALLOWED_DECODERS{
    "adpcm_ms", "adpcm_ima_wav", "adpcm_ima_qt", "flac",   "mp1float", "mp2float",
    "mp3float", "aac",           "alac",         "vorbis", "opus",
};

constexpr int IO_BUFFER_BYTES = 65'536;
// Timestamps closer than this to where the audio so far ends are taken as its continuation: the
// container rounds them (Matroska to the millisecond).
constexpr std::int64_t GAP_TICKS = 2;
constexpr std::int64_t GAP_MILLISECONDS = 2;
// Outside Ogg, a muxer stamps Vorbis packets with the encoder's estimates of their durations, which
// lie off by up to a quarter of the longest block, 8,192 frames, where the block size changes.
constexpr std::int64_t VORBIS_STAMP_FRAMES = 2048;

bool is_allowed_decoder(std::string_view name) {
    return name.starts_with("pcm_") ||
           std::ranges::find(ALLOWED_DECODERS, name) != ALLOWED_DECODERS.end();
}

// The allowed decoders that this build of the library has, as the library's comma list.
std::string allowed_decoder_list() {
    std::string list;
    void* iterator = nullptr;
    while (const AVCodec* codec = av_codec_iterate(&iterator)) {
        if (av_codec_is_decoder(codec) != 0 && is_allowed_decoder(codec->name)) {
            list += list.empty() ? "" : ",";
            list += codec->name;
        }
    }
    return list;
}

// Our decoder for the codec, by name, so that both systems decode alike whichever others the
// library was built with.
const AVCodec* allowed_decoder(AVCodecID id) {
    void* iterator = nullptr;
    while (const AVCodec* codec = av_codec_iterate(&iterator)) {
        if (codec->id == id && av_codec_is_decoder(codec) != 0 && is_allowed_decoder(codec->name)) {
            return codec;
        }
    }
    return nullptr;
}

std::string error_text(int code) {
    std::array<char, AV_ERROR_MAX_STRING_SIZE> text{};
    av_strerror(code, text.data(), text.size());
    return text.data();
}

ImportFailure failure(AudioImportError error, std::string message) {
    return {error, std::move(message)};
}

struct FileReader {
    const platform::File* file = nullptr;
    std::uint64_t size = 0;
    std::uint64_t position = 0;
    bool failed = false;
    // The header sizes that the file lacks.
    std::vector<BytePatch> patches;
};

int read_packet(void* opaque, std::uint8_t* buffer, int length) {
    auto& reader = *static_cast<FileReader*>(opaque);
    const auto read = reader.file->read_at(
        reader.position, std::span(buffer, static_cast<std::size_t>(std::max(length, 0))));
    if (!read) {
        reader.failed = true;
        return AVERROR(EIO);
    }
    if (*read == 0) {
        return AVERROR_EOF;
    }
    apply_patches(reader.patches, reader.position, std::span(buffer, *read));
    reader.position += *read;
    return static_cast<int>(*read);
}

std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
    auto& reader = *static_cast<FileReader*>(opaque);
    const auto size = static_cast<std::int64_t>(reader.size);
    std::int64_t target = 0;
    switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE:
            return size;
        case SEEK_SET:
            target = offset;
            break;
        case SEEK_CUR:
            target = static_cast<std::int64_t>(reader.position) + offset;
            break;
        case SEEK_END:
            target = size + offset;
            break;
        default:
            return AVERROR(EINVAL);
    }
    if (target < 0) {
        return AVERROR(EINVAL);
    }
    reader.position = static_cast<std::uint64_t>(target);
    return target;
}

// A container that names another file (a reference, a playlist, a chapter) gets nothing.
int refuse_nested_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
    return AVERROR(EPERM);
}

// Copies `count` frames of one sample type into interleaved f32, with what is not finite as 0.
// The type is chosen once a frame, outside the loop.
template <class Sample, class Scale>
void convert_samples(const AVFrame& frame, int count, int channels, Scale scale, float* out) {
    const bool planar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(frame.format)) != 0;
    for (int channel = 0; channel < channels; ++channel) {
        const std::uint8_t* data = frame.extended_data[planar ? channel : 0];
        const int stride = planar ? 1 : channels;
        const int first = planar ? 0 : channel;
        for (int index = 0; index < count; ++index) {
            Sample sample;
            std::memcpy(&sample,
                        data + static_cast<std::ptrdiff_t>(first + index * stride) *
                                   static_cast<std::ptrdiff_t>(sizeof(Sample)),
                        sizeof(Sample));
            const float value = scale(sample);
            out[index * channels + channel] = std::isfinite(value) ? value : 0.0F;
        }
    }
}

void convert_frame(const AVFrame& frame, int count, int channels, float* out) {
    switch (av_get_packed_sample_fmt(static_cast<AVSampleFormat>(frame.format))) {
        case AV_SAMPLE_FMT_U8:
            convert_samples<std::uint8_t>(
                frame, count, channels,
                [](std::uint8_t sample) {
                    return static_cast<float>(static_cast<int>(sample) - 128) * 0x1p-7F;
                },
                out);
            break;
        case AV_SAMPLE_FMT_S16:
            convert_samples<std::int16_t>(
                frame, count, channels,
                [](std::int16_t sample) { return static_cast<float>(sample) * 0x1p-15F; }, out);
            break;
        case AV_SAMPLE_FMT_S32:
            convert_samples<std::int32_t>(
                frame, count, channels,
                [](std::int32_t sample) {
                    return static_cast<float>(static_cast<double>(sample) * 0x1p-31);
                },
                out);
            break;
        case AV_SAMPLE_FMT_S64:
            convert_samples<std::int64_t>(
                frame, count, channels,
                [](std::int64_t sample) {
                    return static_cast<float>(static_cast<double>(sample) * 0x1p-63);
                },
                out);
            break;
        case AV_SAMPLE_FMT_FLT:
            convert_samples<float>(
                frame, count, channels, [](float sample) { return sample; }, out);
            break;
        case AV_SAMPLE_FMT_DBL:
            convert_samples<double>(
                frame, count, channels, [](double sample) { return static_cast<float>(sample); },
                out);
            break;
        default:
            std::fill_n(out, static_cast<std::ptrdiff_t>(count) * channels, 0.0F);
            break;
    }
}

}  // namespace

struct AudioDecoder::State {
    FileReader reader;
    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int stream = -1;
    AudioFormat audio;
    // The frames that the container says the stream holds, when it says so and pads its end.
    std::optional<std::uint64_t> end_frame;
    std::optional<FramePlacer> placer;
    // For an Ogg stream, what its pages say of each packet, and of the one sent last.
    std::optional<OggTimeline> ogg;
    OggPacketMark sent_mark;
    bool input_done = false;
    bool output_done = false;
    bool finished = false;
    bool cut_short = false;
    std::vector<float> samples;

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    ~State() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
        if (io != nullptr) {
            av_freep(static_cast<void*>(&io->buffer));
            avio_context_free(&io);
        }
    }

    Result<void, ImportFailure> open_container() {
        auto* buffer = static_cast<std::uint8_t*>(av_malloc(IO_BUFFER_BYTES));
        io = buffer == nullptr ? nullptr
                               : avio_alloc_context(buffer, IO_BUFFER_BYTES, 0, &reader,
                                                    read_packet, nullptr, seek);
        format = io == nullptr ? nullptr : avformat_alloc_context();
        if (format == nullptr) {
            av_free(buffer);
            return fail(failure(AudioImportError::Write, "out of memory"));
        }
        format->pb = io;
        format->io_open = refuse_nested_open;
        format->format_whitelist = av_strdup(ALLOWED_CONTAINERS);
        format->codec_whitelist = av_strdup(allowed_decoder_list().c_str());
        format->protocol_whitelist = av_strdup("");
        AVDictionary* options = nullptr;
        av_dict_set(&options, "enable_drefs", "0", 0);
        const int opened = avformat_open_input(&format, nullptr, nullptr, &options);
        av_dict_free(&options);
        if (opened < 0) {
            // A failed open frees the context.
            format = nullptr;
            return fail(failure(
                reader.failed ? AudioImportError::Write : AudioImportError::UnsupportedFormat,
                concat("not a known audio file: ", error_text(opened))));
        }
        if (const int found = avformat_find_stream_info(format, nullptr); found < 0) {
            return fail(failure(AudioImportError::Corrupt,
                                concat("cannot read the file's streams: ", error_text(found))));
        }
        return {};
    }

    Result<void, ImportFailure> open_stream() {
        for (unsigned int index = 0; index < format->nb_streams; ++index) {
            AVStream* candidate = format->streams[index];
            if (stream < 0 && candidate->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
                stream = static_cast<int>(index);
            } else {
                candidate->discard = AVDISCARD_ALL;
            }
        }
        if (stream < 0) {
            return fail(failure(AudioImportError::UnsupportedFormat, "the file holds no audio"));
        }
        const AVStream& audio_stream = *format->streams[stream];
        const AVCodecParameters& parameters = *audio_stream.codecpar;
        const AVCodec* decoder = allowed_decoder(parameters.codec_id);
        if (decoder == nullptr) {
            return fail(failure(AudioImportError::UnsupportedFormat,
                                concat("the audio codec is not supported: ",
                                       avcodec_get_name(parameters.codec_id))));
        }
        const int channels = parameters.ch_layout.nb_channels;
        if (channels <= 0 || channels > MAX_CHANNELS || parameters.sample_rate <= 0) {
            return fail(failure(AudioImportError::UnsupportedFormat,
                                concat("the audio has ", channels, " channels at ",
                                       parameters.sample_rate, " Hz")));
        }
        if (static_cast<std::uint32_t>(parameters.sample_rate) < MIN_SAMPLE_RATE ||
            static_cast<std::uint32_t>(parameters.sample_rate) > MAX_SAMPLE_RATE) {
            return fail(failure(
                AudioImportError::UnsupportedFormat,
                concat("the audio's sample rate of ", parameters.sample_rate, " Hz is outside the ",
                       MIN_SAMPLE_RATE, " to ", MAX_SAMPLE_RATE, " Hz that Norva plays")));
        }
        codec = avcodec_alloc_context3(decoder);
        packet = av_packet_alloc();
        frame = av_frame_alloc();
        if (codec == nullptr || packet == nullptr || frame == nullptr) {
            return fail(failure(AudioImportError::Write, "out of memory"));
        }
        codec->pkt_timebase = audio_stream.time_base;
        if (avcodec_parameters_to_context(codec, &parameters) < 0 ||
            avcodec_open2(codec, decoder, nullptr) < 0) {
            return fail(failure(AudioImportError::Corrupt, "the audio decoder did not start"));
        }
        audio = {static_cast<std::uint32_t>(parameters.sample_rate),
                 static_cast<std::uint16_t>(channels)};
        end_frame = declared_end(audio_stream);
        const AVRational base = audio_stream.time_base;
        const std::int64_t tick_frames =
            base.num > 0 && base.den > 0
                ? av_rescale_rnd(1, std::int64_t{parameters.sample_rate} * base.num, base.den,
                                 AV_ROUND_UP)
                : 0;
        FramePlacer::Setup setup{
            .sample_rate = audio.sample_rate,
            .channels = audio.channels,
            .tolerance =
                std::max(GAP_TICKS * tick_frames, GAP_MILLISECONDS * parameters.sample_rate / 1000),
            .declared_frames = end_frame ? end_frame : declared_length(audio_stream),
        };
        if (parameters.codec_id == AV_CODEC_ID_VORBIS) {
            setup.tolerance = std::max(setup.tolerance, VORBIS_STAMP_FRAMES);
        }
        if (paged_by_granules(parameters.codec_id)) {
            setup.timeline = Timeline::OggPages;
            setup.declared_frames.reset();
            ogg.emplace(*reader.file, reader.size, stream, format->nb_streams == 1);
        }
        placer.emplace(setup);
        return {};
    }

    // In Ogg, the granule positions of Vorbis, Opus and FLAC count the frames that the decoder
    // gives.
    [[nodiscard]] bool paged_by_granules(AVCodecID codec_id) const {
        return std::string_view(format->iformat->name) == "ogg" &&
               (codec_id == AV_CODEC_ID_VORBIS || codec_id == AV_CODEC_ID_OPUS ||
                codec_id == AV_CODEC_ID_FLAC);
    }

    // How long Matroska and WebM say the stream lasts, where they say so.
    [[nodiscard]] std::optional<std::uint64_t> declared_length(const AVStream& audio_stream) const {
        if (std::string_view(format->iformat->name).find("matroska") == std::string_view::npos) {
            return std::nullopt;
        }
        const std::int64_t frames =
            audio_stream.duration != AV_NOPTS_VALUE && audio_stream.duration > 0
                ? av_rescale_q(audio_stream.duration, audio_stream.time_base,
                               AVRational{1, static_cast<int>(audio.sample_rate)})
            : format->duration != AV_NOPTS_VALUE && format->duration > 0
                ? av_rescale_q(format->duration, AV_TIME_BASE_Q,
                               AVRational{1, static_cast<int>(audio.sample_rate)})
                : 0;
        return frames > 0 ? std::optional(static_cast<std::uint64_t>(frames)) : std::nullopt;
    }

    // Where the frame's timestamp puts it, in frames of the stream's rate.
    [[nodiscard]] std::optional<std::int64_t> timestamp_frame() const {
        const std::int64_t at = frame->best_effort_timestamp != AV_NOPTS_VALUE
                                    ? frame->best_effort_timestamp
                                    : frame->pts;
        const AVRational base = format->streams[stream]->time_base;
        if (at == AV_NOPTS_VALUE || base.num <= 0 || base.den <= 0) {
            return std::nullopt;
        }
        return av_rescale_q(at, base, AVRational{1, static_cast<int>(audio.sample_rate)});
    }

    // The frames still to come before the declared end, of `count` at most.
    [[nodiscard]] std::uint64_t within_end(std::uint64_t count) const {
        const std::uint64_t placed = placer->placed();
        return end_frame ? std::min(count, *end_frame - std::min(*end_frame, placed)) : count;
    }

    // MP4 declares the length of its audio in the edit list, without the end padding that the
    // decoder still produces.
    [[nodiscard]] std::optional<std::uint64_t> declared_end(const AVStream& audio_stream) const {
        if (std::string_view(format->iformat->name).find("mp4") == std::string_view::npos ||
            audio_stream.duration == AV_NOPTS_VALUE || audio_stream.duration <= 0) {
            return std::nullopt;
        }
        const std::int64_t frames =
            av_rescale_q(audio_stream.duration, audio_stream.time_base,
                         AVRational{1, static_cast<int>(audio.sample_rate)});
        return frames > 0 ? std::optional(static_cast<std::uint64_t>(frames)) : std::nullopt;
    }

    // The next packet of our stream, or nothing at the end of the file.
    Result<bool, ImportFailure> next_packet() {
        while (true) {
            const int read = av_read_frame(format, packet);
            if (read == AVERROR_EOF || (read < 0 && !reader.failed && avio_feof(io) != 0)) {
                return false;
            }
            if (read < 0) {
                return fail(
                    failure(reader.failed ? AudioImportError::Write : AudioImportError::Corrupt,
                            concat("cannot read the file: ", error_text(read))));
            }
            if (packet->stream_index == stream) {
                return true;
            }
            av_packet_unref(packet);
        }
    }

    void end_input() {
        input_done = true;
        avcodec_send_packet(codec, nullptr);
    }

    // A packet that does not decode is where a file cut short ends, as a recording that stopped
    // or a download that broke off, when no audio follows it: the audio before it is kept, in
    // every format alike. Followed by more audio, it is damage.
    Result<void, ImportFailure> undecodable(int error) {
        if (!input_done) {
            NORVA_TRY_ASSIGN(const bool more, next_packet());
            av_packet_unref(packet);
            if (more) {
                return fail(failure(AudioImportError::Corrupt,
                                    concat("the audio does not decode: ", error_text(error))));
            }
        }
        cut_short = true;
        return {};
    }

    // Feeds the decoder one packet of our stream, or the end.
    Result<void, ImportFailure> feed() {
        NORVA_TRY_ASSIGN(const bool got, next_packet());
        if (!got) {
            end_input();
            return {};
        }
        if (ogg) {
            const OggPacketMark mark =
                ogg->next(packet->pos, static_cast<std::uint64_t>(packet->size));
            if (mark.damaged) {
                // Decoding it would put noise beside the gap.
                av_packet_unref(packet);
                return {};
            }
            sent_mark.starts_at = mark.starts_at ? mark.starts_at : sent_mark.starts_at;
            sent_mark.after_loss = sent_mark.after_loss || mark.after_loss;
            sent_mark.new_chain = sent_mark.new_chain || mark.new_chain;
        }
        const int sent = avcodec_send_packet(codec, packet);
        av_packet_unref(packet);
        if (sent < 0 && sent != AVERROR(EAGAIN)) {
            NORVA_TRY(undecodable(sent));
            end_input();
        }
        return {};
    }

    Result<std::span<const float>, ImportFailure> next() {
        while (true) {
            if (const auto block = placer->take(); !block.empty()) {
                return block;
            }
            if (finished) {
                return std::span<const float>();
            }
            if (output_done) {
                NORVA_TRY(placer->finish(ogg ? ogg->end() : std::nullopt));
                finished = true;
                continue;
            }
            const int received = avcodec_receive_frame(codec, frame);
            if (received == AVERROR(EAGAIN)) {
                NORVA_TRY(feed());
                continue;
            }
            if (received == AVERROR_EOF) {
                output_done = true;
                continue;
            }
            if (received < 0) {
                NORVA_TRY(undecodable(received));
                if (input_done) {
                    output_done = true;
                    continue;
                }
                end_input();
                continue;
            }
            if (frame->sample_rate != static_cast<int>(audio.sample_rate) ||
                frame->ch_layout.nb_channels != audio.channels) {
                return fail(failure(AudioImportError::Corrupt, "the audio changes its format"));
            }
            const FrameTime time{timestamp_frame(), std::exchange(sent_mark, {})};
            const auto count =
                within_end(static_cast<std::uint64_t>(std::max(frame->nb_samples, 0)));
            convert(static_cast<int>(count));
            av_frame_unref(frame);
            NORVA_TRY(placer->add(samples, time));
        }
    }

    void convert(int count) {
        samples.resize(static_cast<std::size_t>(count) * audio.channels);
        convert_frame(*frame, count, audio.channels, samples.data());
    }
};

AudioDecoder::AudioDecoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
AudioDecoder::AudioDecoder(AudioDecoder&&) noexcept = default;
AudioDecoder& AudioDecoder::operator=(AudioDecoder&&) noexcept = default;
AudioDecoder::~AudioDecoder() = default;

Result<AudioDecoder, ImportFailure> AudioDecoder::open(const platform::File& file) {
    // What a broken file makes the library say is in the failure instead.
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    auto state = std::make_unique<State>();
    const auto info = file.info();
    if (!info) {
        return fail(failure(AudioImportError::Write,
                            concat("cannot read the file: ", platform::to_string(info.error()))));
    }
    HeaderSizes sizes = unsized_headers(file, info->size);
    state->reader = {&file, info->size, 0, false, std::move(sizes.patches)};
    NORVA_TRY(state->open_container());
    NORVA_TRY(state->open_stream());
    if (sizes.empty_data) {
        state->end_frame = 0;
    }
    return AudioDecoder(std::move(state));
}

AudioFormat AudioDecoder::format() const noexcept {
    return state_->audio;
}

Result<std::span<const float>, ImportFailure> AudioDecoder::next() {
    return state_->next();
}

bool AudioDecoder::cut_short() const noexcept {
    return state_->cut_short;
}

FilledGaps AudioDecoder::filled_gaps() const noexcept {
    return state_->placer->gaps();
}

double AudioDecoder::progress() const noexcept {
    const auto& reader = state_->reader;
    if (reader.size == 0) {
        return 1.0;
    }
    return std::clamp(static_cast<double>(reader.position) / static_cast<double>(reader.size), 0.0,
                      1.0);
}

}  // namespace norva::audio_import
