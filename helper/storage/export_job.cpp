#include "helper/storage/export_job.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "base/hex.hpp"
#include "base/text.hpp"
#include "engine/offline.hpp"
#include "engine/render/renderer.hpp"
#include "helper/storage/committed_file.hpp"
#include "helper/storage/media_reads.hpp"

namespace norva::disk {
namespace {

using platform::Path;

// Names tried after "<name>.wav", "<name> (2).wav" and so on.
constexpr std::uint32_t MOST_NAMES = 10'000;

struct Refusal {
    std::string code;
    std::string message;
};

Failure<Refusal> refuse(std::string_view code, std::string message) {
    return fail(Refusal{std::string(code), std::move(message)});
}

Failure<Refusal> write_failure(const platform::IoError& error) {
    return refuse("export.write", concat("cannot write the export: ", error.message));
}

Failure<Refusal> render_failure(const std::string& cause) {
    return refuse("export.render", concat("the render failed: ", cause));
}

Failure<Refusal> cancelled() {
    return refuse("export.cancelled", "the export was cancelled");
}

// Where the render stands: engine frames are counted from "start", file frames after the chain
// latency has been dropped.
class Render {
public:
    Render(const ExportJob& job, OfflineEngine& engine, WavWriter& writer, const ExportHooks& hooks)
        : job_(job),
          engine_(engine),
          writer_(writer),
          hooks_(hooks),
          floor_(static_cast<float>(std::pow(10.0, TAIL_FLOOR_DB / 20.0))) {}

    Result<void, Refusal> feed(ByteView stream) {
        const auto skipped = engine_.skipped_frames();
        if (auto fed = engine_.poll_inbox(stream); !fed) {
            return render_failure(to_string(fed.error()));
        }
        // A frame that had no effect would leave the file silently wrong.
        if (const auto more = engine_.skipped_frames() - skipped; more != 0) {
            return render_failure(concat("the engine skipped ", more, " frames of the song"));
        }
        return {};
    }

    // The song stands where it will play until its devices have taken the values that its lanes
    // give there, as a song played live stands before it plays; the fades heard meanwhile are
    // not part of the file.
    Result<void, Refusal> stand_at_start() {
        if (auto stood = engine_.stand_where_played(job_.start); !stood) {
            return render_failure(to_string(stood.error()));
        }
        for (std::uint64_t left = engine_.settling_frames(); left > 0;) {
            NORVA_TRY_ASSIGN(const auto block, next_block(left));
            left -= block.left.size();
        }
        return {};
    }

    Result<void, Refusal> body() {
        drop_ = engine_.renderer().output_latency();
        for (std::uint64_t left = job_.body_frames; left > 0;) {
            NORVA_TRY_ASSIGN(const auto block, next_block(left));
            NORVA_TRY(write(block));
            left -= block.left.size();
        }
        return {};
    }

    // Renders until 5 s in a row stayed below the floor, or 30 s past the body; then looks on
    // for sound that the 30 s cut off.
    Result<void, Refusal> tail() {
        const std::uint64_t rate = job_.sample_rate;
        const std::uint64_t tail_end = job_.body_frames + MAX_TAIL_SECONDS * rate;
        std::uint64_t quiet = 0;
        in_tail_ = true;
        const std::size_t most_held =
            static_cast<std::size_t>(QUIET_TAIL_SECONDS * rate + OfflineEngine::BLOCK_FRAMES);
        held_left_.reserve(most_held);
        held_right_.reserve(most_held);
        while (quiet < QUIET_TAIL_SECONDS * rate) {
            NORVA_TRY_ASSIGN(const auto block, next_block(OfflineEngine::BLOCK_FRAMES));
            for (std::size_t i = 0; i < block.left.size(); ++i) {
                // A NaN is quiet, as `std::fmax` of the two sizes would take it.
                const bool loud =
                    std::fabs(block.left[i]) >= floor_ || std::fabs(block.right[i]) >= floor_;
                const std::uint64_t at = placed_ + (i >= drop_ ? i - drop_ : 0);
                if (i < drop_ || at < job_.body_frames) {
                    continue;
                }
                if (at >= tail_end) {
                    tail_cut_ = tail_cut_ || loud;
                } else if (loud) {
                    last_loud_ = at + 1;
                }
                quiet = loud ? 0 : quiet + 1;
            }
            if (placed_ >= tail_end) {
                // Looking on: a cut tail is known once a loud frame shows, or 5 quiet seconds.
                if (tail_cut_) {
                    break;
                }
                continue;
            }
            NORVA_TRY(write(block));
        }
        return {};
    }

    [[nodiscard]] std::uint64_t file_frames() const {
        return std::max(job_.body_frames, last_loud_);
    }
    [[nodiscard]] bool tail_cut() const { return tail_cut_; }

private:
    Result<RenderedBlock, Refusal> next_block(std::uint64_t most) {
        if (hooks_.cancelled()) {
            return cancelled();
        }
        auto block = engine_.render(
            static_cast<std::size_t>(std::min<std::uint64_t>(most, OfflineEngine::BLOCK_FRAMES)));
        if (!block) {
            return render_failure(to_string(block.error()));
        }
        if (block->left.empty()) {
            return render_failure("the engine rendered nothing");
        }
        hooks_.progress(placed_, in_tail_);
        return *block;
    }

    // Frames up to the last loud one go to the file. The quiet ones after it wait here until
    // sound follows them, so that the disk never has to hold the quiet end that is cut off.
    Result<void, Refusal> write(RenderedBlock block) {
        const std::size_t skip = std::min<std::size_t>(drop_, block.left.size());
        drop_ -= skip;
        const std::uint64_t tail_end = job_.body_frames + MAX_TAIL_SECONDS * job_.sample_rate;
        const std::size_t keep = static_cast<std::size_t>(
            std::min<std::uint64_t>(block.left.size() - skip, tail_end - placed_));
        const auto left = block.left.subspan(skip, keep);
        const auto right = block.right.subspan(skip, keep);
        placed_ += keep;
        const std::uint64_t needed = std::min(placed_, file_frames());
        if (held_left_.empty() && needed == placed_) {
            return append(left, right);
        }
        held_left_.insert(held_left_.end(), left.begin(), left.end());
        held_right_.insert(held_right_.end(), right.begin(), right.end());
        const auto ready = static_cast<std::ptrdiff_t>(needed - writer_.frames());
        if (ready > 0) {
            NORVA_TRY(append(std::span(held_left_).first(static_cast<std::size_t>(ready)),
                             std::span(held_right_).first(static_cast<std::size_t>(ready))));
            held_left_.erase(held_left_.begin(), held_left_.begin() + ready);
            held_right_.erase(held_right_.begin(), held_right_.begin() + ready);
        }
        return {};
    }

    Result<void, Refusal> append(std::span<const float> left, std::span<const float> right) {
        if (auto appended = writer_.append(left, right); !appended) {
            return write_failure(appended.error());
        }
        return {};
    }

    const ExportJob& job_;
    OfflineEngine& engine_;
    WavWriter& writer_;
    const ExportHooks& hooks_;
    const float floor_;
    std::uint64_t drop_ = 0;
    // Frames of the file rendered so far: those in the writer, then those held back.
    std::uint64_t placed_ = 0;
    std::vector<float> held_left_;
    std::vector<float> held_right_;
    std::uint64_t last_loud_ = 0;
    bool tail_cut_ = false;
    bool in_tail_ = false;
};

float reduction_db(float reduction) {
    const double gain = 1.0 - static_cast<double>(reduction);
    if (gain <= 0.0) {
        return 0.0F;
    }
    return static_cast<float>(std::max(0.0, -20.0 * std::log10(gain)));
}

std::string file_name(const std::string& name, std::uint32_t number) {
    return number == 1 ? concat(name, ".wav") : concat(name, " (", number, ").wav");
}

Result<std::string, Refusal> commit_unique(TemporaryFile& file, const Path& root,
                                           const std::string& name) {
    const auto exports = plain_folder(root, {"exports"});
    if (!exports) {
        return write_failure(exports.error());
    }
    for (std::uint32_t number = 1; number <= MOST_NAMES; ++number) {
        const std::string chosen = file_name(name, number);
        const auto moved = file.commit_new(*exports / platform::path_from_utf8(chosen));
        if (!moved) {
            return write_failure(moved.error());
        }
        if (*moved) {
            return concat("exports/", chosen);
        }
    }
    return refuse("export.write", concat("every name for ", name, ".wav is taken"));
}

Result<server::ExportDone, Refusal> export_file(const ExportJob& job, const ExportHooks& hooks) {
    auto file = TemporaryFile::create(job.folder->path);
    if (!file) {
        return write_failure(file.error());
    }
    auto engine =
        OfflineEngine::create(job.sample_rate, [folder = job.folder](const ReadRequest& request) {
            return read_media_range(*folder, request).result;
        });
    if (!engine) {
        return render_failure(to_string(engine.error()));
    }
    WavWriter writer(file->file(), job.sample_rate, job.format);
    Render render(job, *engine, writer, hooks);
    NORVA_TRY(render.feed(job.setup));
    NORVA_TRY(render.stand_at_start());
    NORVA_TRY(render.feed(job.start));
    NORVA_TRY(render.body());
    NORVA_TRY(render.feed(job.stop));
    NORVA_TRY(render.tail());

    const auto figures = writer.finish(render.file_frames());
    if (!figures) {
        return write_failure(figures.error());
    }
    if (hooks.cancelled()) {
        return cancelled();
    }
    if (job.slot && job.slot->current() != job.folder) {
        return refuse("export.folder_changed", "the folder was closed or replaced meanwhile");
    }
    NORVA_TRY_ASSIGN(std::string path, commit_unique(*file, job.folder->path, job.name));

    std::vector<std::string> missing;
    for (const auto& hash : engine->failed_sources()) {
        missing.push_back(to_hex(ByteView(hash.data(), hash.size())));
    }
    const SafetyLimiter& limiter = engine->renderer().limiter();
    return server::ExportDone{
        .id = job.id,
        .path = std::move(path),
        .bytes = WAV_HEADER_BYTES + figures->frames * writer.bytes_per_frame(),
        .written = figures->frames,
        .peak = figures->peak,
        .clipped = figures->clipped,
        .reduction = reduction_db(limiter.max_reduction()),
        .silenced = limiter.non_finite_frames(),
        .tail_cut = render.tail_cut(),
        .missing = std::move(missing),
    };
}

}  // namespace

ServerMessage run_export(const ExportJob& job, const ExportHooks& hooks) {
    FolderWatch watch(job.folder->path);
    const ExportHooks watched{[&] { return hooks.cancelled() || watch.changed(); }, hooks.progress};
    auto done = export_file(job, watched);
    if (!done) {
        // Whatever failed first, a folder that went or changed meanwhile is the cause to tell.
        if (const FolderChange change = watch.final_change(FOLDER_SETTLE);
            !hooks.cancelled() && change != FolderChange::None) {
            return server::ExportFailed{job.id, "export.folder_changed",
                                        std::string(folder_change_text(change))};
        }
        return server::ExportFailed{job.id, done.error().code, done.error().message};
    }
    return *done;
}

}  // namespace norva::disk
