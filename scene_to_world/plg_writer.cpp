#include "scene_to_world/plg_writer.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>

#include "colour/colour.h"
#include "common/number_text.h"
#include "common/real_text.h"

namespace scn2wld {

namespace {

// A polygon's colour word: bit 15 set, the facet's material index k naming
// surface k + 1 of the object's surface map.
unsigned PolygonColour(scene::i16 material) {
    return static_cast<std::uint16_t>((material + 1) | 0x8000);
}

// The lines of one PLG object, gathered in a block and handed to the
// output a block at a time.
class LineBlock {
public:
    explicit LineBlock(common::OutputFile& out) : out_(out) {}
    // Room for `size` bytes (at most kSize) at the end of what is gathered.
    char* Room(std::size_t size) {
        if (kSize - used_ < size) Flush();
        return data_ + used_;
    }
    // Keeps what was written from Room's pointer up to `end`.
    void Keep(char* end) { used_ = static_cast<std::size_t>(end - data_); }
    void Flush() {
        out_.Write(data_, used_);
        used_ = 0;
    }

private:
    static constexpr std::size_t kSize = 16384;
    common::OutputFile& out_;
    std::size_t used_ = 0;
    char data_[kSize];
};

char* PutDecimal(char* at, long value) {
    return std::to_chars(at, at + 24, value).ptr;
}

void WritePolygon(LineBlock& lines, const scene::Facet& facet, scene::i16 material, bool reversed) {
    // "0x%04X": the colour word has exactly four digits.
    static constexpr char kHex[] = "0123456789ABCDEF";
    const unsigned word = PolygonColour(material);
    char* at = lines.Room(32);
    const char colour[] = {'0', 'x', kHex[(word >> 12) & 15], kHex[(word >> 8) & 15],
                           kHex[(word >> 4) & 15], kHex[word & 15], ' '};
    at = std::copy(colour, colour + sizeof colour, at);
    lines.Keep(PutDecimal(at, facet.vertex_index_count));
    int count = facet.vertex_index_count;
    const std::vector<scene::i16>* indices = facet.vertex_indices ? &*facet.vertex_indices : nullptr;
    for (int n = 0; n < count; ++n) {
        int i = reversed ? count - 1 - n : n;
        // Every index the count promises is written, so the line stays whole.
        long index = indices && i < static_cast<int>(indices->size()) ? (*indices)[i] : 0;
        at = lines.Room(32);
        *at++ = ' ';
        lines.Keep(PutDecimal(at, index));
    }
    at = lines.Room(1);
    *at++ = '\n';
    lines.Keep(at);
}

}  // namespace

std::string PlgFileName(const scene::Shape& shape) {
    char name[16];
    std::snprintf(name, sizeof name, "%lX.plg", static_cast<unsigned long>(shape.identifier));
    return name;
}

void WritePlgFile(const scene::Shape& shape, common::OutputFile& out) {
    if (!shape.lod_replaces) {
        WritePlgObject(shape, out);
        return;
    }
    out.Put("##MULTI\n");
    // The shape, then the shapes it replaces; a chain that comes back to
    // a shape already in this file stops there.
    std::unordered_set<const scene::Shape*> written;
    for (const scene::Shape* s = &shape; s && written.insert(s).second; s = s->lod_replaces)
        WritePlgObject(*s, out);
}

void WritePlgObject(const scene::Shape& shape, common::OutputFile& out) {
    int vertex_count = shape.vertex_count;
    int facet_count = shape.facet_count;
    const std::size_t facets_held = shape.facets ? shape.facets->size() : 0;
    const std::size_t vertices_held = shape.vertices ? shape.vertices->size() : 0;

    long polygons = facet_count;
    for (int i = 0; i < facet_count && static_cast<std::size_t>(i) < facets_held; ++i)
        if ((*shape.facets)[i].is_doublesided) ++polygons;

    LineBlock lines(out);
    char* at = lines.Room(128);
    static constexpr char kName[] = "dummyname_";
    at = std::copy(kName, kName + sizeof kName - 1, at);
    at = PutDecimal(at, common::TruncateToInt32(std::floor(static_cast<double>(shape.lod_size))));
    *at++ = ' ';
    at = PutDecimal(at, vertex_count);
    *at++ = ' ';
    at = PutDecimal(at, polygons);
    *at++ = '\n';
    lines.Keep(at);
    for (int i = 0; i < vertex_count && static_cast<std::size_t>(i) < vertices_held; ++i) {
        const scene::Float3& p = (*shape.vertices)[i].point;
        at = lines.Room(3 * common::kFixed6Max + 3);
        at = common::FormatFixed6(p.x, at);
        *at++ = ' ';
        at = common::FormatFixed6(p.y, at);
        *at++ = ' ';
        at = common::FormatFixed6(p.z, at);
        *at++ = '\n';
        lines.Keep(at);
    }

    for (int i = 0; i < facet_count && static_cast<std::size_t>(i) < facets_held; ++i) {
        const scene::Facet& facet = (*shape.facets)[i];
        WritePolygon(lines, facet, facet.front_material, true);
        if (facet.is_doublesided) WritePolygon(lines, facet, facet.back_material, false);
    }
    lines.Flush();
}

std::string PlgFailureMessage(const PlgFailure& failure) {
    switch (failure.kind) {
    case PlgFailure::kNotCreated: return "Warning: could not create '" + failure.path + "'";
    case PlgFailure::kNotWritten: return "Warning: could not write " + failure.reason;
    case PlgFailure::kRefused: break;
    }
    return "";
}

namespace {

// A failure and the place of its file among the files tried.
struct NumberedFailure {
    std::size_t number;
    PlgFailure failure;
};

// The thread that writes a shape's file when two share the work: by its
// identifier, so that the files of one name come from one thread in turn
// and a later file of a name still replaces an earlier one.
int ShareOf(const scene::Shape& shape) {
    return static_cast<int>((shape.identifier * 0x9E3779B1u) >> 31);
}

// Writes the files of the used shapes of `share` (-1: all), in order, and
// notes the failures; ends early once `stop` is set.
void WriteShare(const scene::SceneData& scene, const PlgOutput& output, int share,
                const std::atomic<bool>& stop, std::vector<NumberedFailure>& failures) {
    std::size_t number = 0;
    for (const auto& shape : scene.shapes) {
        if (shape->reference_count == 0) continue;
        ++number;
        if (share >= 0 && ShareOf(*shape) != share) continue;
        if (stop.load(std::memory_order_relaxed)) return;
        std::string name = PlgFileName(*shape);
        if (!output.directory.empty())
            name = output.directory + (output.directory.back() == '/' ? "" : "/") + name;
        if (output.may_write && !output.may_write(name)) {
            failures.push_back({number, {PlgFailure::kRefused, name, {}}});
            continue;
        }
        common::OutputFile out;
        if (!out.Open(name)) {
            failures.push_back({number, {PlgFailure::kNotCreated, name, {}}});
            continue;
        }
        WritePlgFile(*shape, out);
        if (!out.Commit()) {
            failures.push_back({number, {PlgFailure::kNotWritten, name, out.ErrorText()}});
        } else if (output.wrote) {
            output.wrote(name);
        }
    }
}

// The second thread of a run and its share of the failures; joined
// however the first thread's share ends, stopped early when it throws.
class SecondWriter {
public:
    SecondWriter(const scene::SceneData& scene, const PlgOutput& output, std::atomic<bool>& stop)
        : stop_(stop) {
        try {
            thread_ = std::thread([&scene, &output, this] {
                try {
                    WriteShare(scene, output, 1, stop_, failures_);
                } catch (const std::bad_alloc&) {
                    out_of_memory_ = true;
                    stop_ = true;
                }
            });
        } catch (const std::system_error&) {
            // No thread: the caller writes every file itself.
        }
    }
    ~SecondWriter() {
        if (!thread_.joinable()) return;
        stop_ = true;
        thread_.join();
    }
    SecondWriter(const SecondWriter&) = delete;
    SecondWriter& operator=(const SecondWriter&) = delete;

    bool Started() const { return thread_.joinable(); }
    std::vector<NumberedFailure> Finish() {
        thread_.join();
        if (out_of_memory_) throw std::bad_alloc();
        return std::move(failures_);
    }

private:
    std::atomic<bool>& stop_;
    bool out_of_memory_ = false;
    std::vector<NumberedFailure> failures_;
    std::thread thread_;
};

// A second thread costs less to start than one file costs to make.
constexpr std::size_t kFilesForTwoThreads = 2;

}  // namespace

std::vector<PlgFailure> WritePlgFiles(const scene::SceneData& scene, const PlgOutput& output) {
    std::vector<NumberedFailure> first;
    std::vector<NumberedFailure> second;
    std::atomic<bool> stop{false};
    std::size_t files = 0;
    for (const auto& shape : scene.shapes)
        if (shape->reference_count != 0) ++files;
    // Making the files is mostly the system's work, and most of that can
    // go on for two files at once: two threads share the files.  The
    // callbacks answer for each file after the one before is done, so with
    // them the files are written one after the other.
    if (!output.may_write && !output.wrote && files >= kFilesForTwoThreads) {
        SecondWriter writer(scene, output, stop);
        if (writer.Started()) {
            WriteShare(scene, output, 0, stop, first);
            second = writer.Finish();
        } else {
            WriteShare(scene, output, -1, stop, first);
        }
    } else {
        WriteShare(scene, output, -1, stop, first);
    }

    // Both threads' failures, in the order of the files.
    std::vector<PlgFailure> failures;
    failures.reserve(first.size() + second.size());
    std::size_t i = 0, j = 0;
    while (i < first.size() || j < second.size()) {
        const bool from_first = j == second.size() || (i < first.size() && first[i].number < second[j].number);
        failures.push_back(std::move(from_first ? first[i++].failure : second[j++].failure));
    }
    return failures;
}

}  // namespace scn2wld
