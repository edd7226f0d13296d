// Renders a set of songs offline, each from the engine frames that a page would send, for
// ./dev compare to set the samples of two builds side by side. It uses the offline engine alone,
// so that the same file builds against an older tree's engine too.
//
//   render_song <set folder> <output folder>
//
// The set folder holds `songs.txt`, a line "<name> <sample rate> <block frames> <frames>" for each
// song, the song's frames in `<name>.bin`, and the audio files that its sources name in
// `sources/<hash in hex>`. Each song becomes `<name>.f32`, its frames as interleaved left and right
// floats, or `<name>.failed` with the reason. Runs on the main thread only.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/hex.hpp"
#include "engine/offline.hpp"

namespace norva {
namespace {

namespace fs = std::filesystem;

struct SongLine {
    std::string name;
    std::uint32_t sample_rate = 0;
    std::size_t block_frames = 0;
    std::uint64_t frames = 0;
};

std::vector<std::uint8_t> file_bytes(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

bool write_text(const fs::path& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary);
    file << text << '\n';
    return !file.fail();
}

// Serves the reads of imported files from the set's sources, each file read once.
class SourceFiles {
public:
    explicit SourceFiles(fs::path folder) : folder_(std::move(folder)) {}

    ReadResult read(const ReadRequest& request) {
        if (request.file != MediaFile::Imported) {
            return ReadFailure::Failed;
        }
        const std::string name = to_hex(request.hash);
        auto found = files_.find(name);
        if (found == files_.end()) {
            const fs::path path = folder_ / name;
            if (!fs::exists(path)) {
                return ReadFailure::Failed;
            }
            found = files_.emplace(name, file_bytes(path)).first;
        }
        const std::vector<std::uint8_t>& bytes = found->second;
        const std::size_t start = std::min<std::uint64_t>(request.offset, bytes.size());
        const std::size_t end = std::min<std::size_t>(start + request.length, bytes.size());
        return ReadData{
            .bytes = std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(start),
                                               bytes.begin() + static_cast<std::ptrdiff_t>(end)),
            .file_length = bytes.size()};
    }

private:
    fs::path folder_;
    std::map<std::string, std::vector<std::uint8_t>> files_;
};

// The song's samples, or the reason it could not be rendered.
std::string render(const fs::path& set, const SongLine& song, std::vector<float>& samples) {
    if (song.block_frames == 0 || song.block_frames > OfflineEngine::BLOCK_FRAMES) {
        return "a block of " + std::to_string(song.block_frames) + " frames";
    }
    SourceFiles sources(set / "sources");
    auto engine = OfflineEngine::create(
        song.sample_rate, [&sources](const ReadRequest& request) { return sources.read(request); });
    if (!engine) {
        return "the engine could not be made";
    }
    const std::vector<std::uint8_t> frames = file_bytes(set / (song.name + ".bin"));
    if (auto taken = engine->poll_inbox(frames); !taken) {
        return "the frames were refused: " + to_string(taken.error());
    }
    samples.clear();
    samples.reserve(song.frames * 2);
    for (std::uint64_t done = 0; done < song.frames;) {
        const auto wanted = static_cast<std::size_t>(
            std::min<std::uint64_t>(song.block_frames, song.frames - done));
        auto block = engine->render(wanted);
        if (!block) {
            return "the render failed at frame " + std::to_string(done) + ": " +
                   to_string(block.error());
        }
        if (block->left.empty()) {
            return "the render stopped at frame " + std::to_string(done);
        }
        for (std::size_t i = 0; i < block->left.size(); ++i) {
            samples.push_back(block->left[i]);
            samples.push_back(block->right[i]);
        }
        done += block->left.size();
    }
    return {};
}

int render_set(const fs::path& set, const fs::path& output) {
    std::ifstream list(set / "songs.txt");
    if (!list) {
        std::fprintf(stderr, "render_song: no songs.txt in %s\n", set.string().c_str());
        return 1;
    }
    std::error_code error;
    fs::create_directories(output, error);
    std::vector<float> samples;
    int failed = 0;
    std::string line;
    while (std::getline(list, line)) {
        std::istringstream fields(line);
        SongLine song;
        if (!(fields >> song.name >> song.sample_rate >> song.block_frames >> song.frames)) {
            continue;
        }
        fs::remove(output / (song.name + ".f32"), error);
        fs::remove(output / (song.name + ".failed"), error);
        const std::string reason = render(set, song, samples);
        if (!reason.empty()) {
            ++failed;
            write_text(output / (song.name + ".failed"), reason);
            continue;
        }
        std::ofstream file(output / (song.name + ".f32"), std::ios::binary);
        file.write(reinterpret_cast<const char*>(samples.data()),
                   static_cast<std::streamsize>(samples.size() * sizeof(float)));
        if (!file) {
            std::fprintf(stderr, "render_song: cannot write into %s\n", output.string().c_str());
            return 1;
        }
    }
    if (failed != 0) {
        std::fprintf(stderr, "render_song: %d songs failed; see the .failed files in %s\n", failed,
                     output.string().c_str());
    }
    return 0;
}

}  // namespace
}  // namespace norva

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: render_song <set folder> <output folder>\n");
        return 2;
    }
    return norva::render_set(argv[1], argv[2]);
}
