#include "world/plg_loader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/ascii.h"
#include "world/number_fields.h"

namespace world {

// Polygon normals of a large shape, computed on a second thread while the
// loader reads on: the loader hands polygons over in batches once their
// indices are in place, and waits for the last batch before the shape is
// done.  The thread reads only the polygons handed over and the vertices
// of their representation, which are complete before the first polygon
// line, and writes only the polygons' normals, which the loader leaves
// alone until Finish.  One thread serves every load of a PlgLoader.
class NormalPipe {
public:
    // Null when no thread can be had: the caller then computes normals
    // itself.
    static std::unique_ptr<NormalPipe> Start() {
        try {
            auto pipe = std::make_unique<NormalPipe>();
            pipe->thread_ = std::thread([p = pipe.get()] { p->Work(); });
            return pipe;
        } catch (const std::exception&) {
            return nullptr;
        }
    }
    ~NormalPipe() {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    // The polygons handed over next belong to a representation with these
    // vertices; only while nothing is handed over.
    void Begin(std::span<const Vector3> vertices) {
        std::lock_guard<std::mutex> hold(mutex_);
        vertices_ = vertices;
    }
    void Add(Polygon* p) {
        if (filled_ == 0) {
            // The batch to fill must be free of the thread.
            std::unique_lock<std::mutex> hold(mutex_);
            changed_.wait(hold, [this] { return handed_ - done_ < kBatches; });
        }
        batches_[handed_ % kBatches][filled_++] = p;
        if (filled_ == kBatch) Hand();
    }
    // Gives every polygon added its normal: the batch being filled here,
    // while the thread ends those handed over, then waits for them.  So a
    // shape that fails after a few polygons costs no trip to the thread.
    void Finish() {
        for (std::size_t i = 0; i < filled_; ++i) ComputePolygonNormal(*batches_[handed_ % kBatches][i], vertices_);
        filled_ = 0;
        std::unique_lock<std::mutex> hold(mutex_);
        changed_.wait(hold, [this] { return done_ == handed_; });
    }

private:
    static constexpr std::size_t kBatch = 1024, kBatches = 4;

    void Hand() {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            sizes_[handed_ % kBatches] = filled_;
            ++handed_;
        }
        filled_ = 0;
        changed_.notify_all();
    }
    void Work() {
        for (;;) {
            std::size_t batch = 0, size = 0;
            std::span<const Vector3> vertices;
            {
                std::unique_lock<std::mutex> hold(mutex_);
                changed_.wait(hold, [this] { return stop_ || done_ < handed_; });
                if (done_ == handed_) return;  // stopped, nothing left
                batch = done_ % kBatches;
                size = sizes_[batch];
                vertices = vertices_;
            }
            for (std::size_t i = 0; i < size; ++i) ComputePolygonNormal(*batches_[batch][i], vertices);
            {
                std::lock_guard<std::mutex> hold(mutex_);
                ++done_;
            }
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t handed_ = 0, done_ = 0;  // batches, under mutex_
    bool stop_ = false;
    std::size_t filled_ = 0;  // of the batch being filled (the loader's)
    std::span<const Vector3> vertices_;
    std::size_t sizes_[kBatches] = {};
    Polygon* batches_[kBatches][kBatch] = {};
    std::thread thread_;
};

namespace {

// Space, or tab, line feed, vertical tab, form feed and carriage return,
// which are 9 to 13.
bool IsBlank(char c) {
    return c == ' ' || static_cast<unsigned char>(c - '\t') <= '\r' - '\t';
}

using common::IsAsciiDigit;

// Reads the numbers and words of one line from left to right.  Every
// reading skips the blanks in front of it.
class LineScanner {
public:
    explicit LineScanner(std::string_view text) : text_(text) {}

    void SkipBlanks() {
        while (pos_ < text_.size() && IsBlank(text_[pos_])) ++pos_;
    }
    bool AtEnd() {
        SkipBlanks();
        return pos_ >= text_.size();
    }
    std::size_t Position() const { return pos_; }
    void Seek(std::size_t pos) { pos_ = pos; }

    std::string_view Word() {
        SkipBlanks();
        std::size_t start = pos_;
        while (pos_ < text_.size() && !IsBlank(text_[pos_])) ++pos_;
        return text_.substr(start, pos_ - start);
    }
    bool Whole(std::int16_t& out) { return Scan(out, ScanWhole); }
    bool Code(std::uint32_t& out) { return Scan(out, ScanCode); }
    bool Real(double& out) { return Scan(out, ScanShortReal); }

private:
    template <typename T>
    bool Scan(T& out, T (*scan)(std::string_view, std::size_t&)) {
        SkipBlanks();
        std::size_t used = 0;
        out = scan(text_.substr(pos_), used);
        pos_ += used;
        return used > 0;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

// The colour word named by the surface word that the scanner stands at,
// leaving the scanner just behind the word's last number.  Unknown or
// incomplete words give 1, and reading goes on after the word.
std::uint16_t SurfaceWord(LineScanner& scan) {
    std::string_view word = scan.Word();  // the scanner is now behind the word
    std::size_t word_start = scan.Position() - word.size();
    std::size_t bar = word.find('_');
    if (bar == std::string_view::npos) return 1;
    std::string_view name = word.substr(0, bar);
    std::string_view numbers = word.substr(bar + 1);
    std::size_t numbers_start = word_start + bar + 1;

    std::size_t used = 0;
    std::uint32_t first = ScanCode(numbers, used);
    if (used == 0) return 1;
    std::size_t end_first = used;
    if (SameName(name, "indexed")) {
        scan.Seek(numbers_start + end_first);
        return static_cast<std::uint16_t>(0x8000u | (first & 0x7FFFu));
    }
    std::uint32_t kind;
    if (SameName(name, "shaded")) kind = 0x1000;
    else if (SameName(name, "metal")) kind = 0x2000;
    else if (SameName(name, "glass")) kind = 0x3000;
    else return 1;
    if (end_first >= numbers.size() || numbers[end_first] != '_') return 1;
    std::uint32_t second = ScanCode(numbers.substr(end_first + 1), used);
    if (used == 0) return 1;
    scan.Seek(numbers_start + end_first + 1 + used);
    std::uint32_t value = kind == 0x1000 ? (second & 255u) : (second & 31u) * 8u;
    return static_cast<std::uint16_t>(kind + (first & 15u) * 256u + value);
}

// The usual vertex line, three to six reals apart by blanks and nothing
// after them, read as LineScanner::Real reads each; 0 for any other line,
// which the scanner then reads.
int PlainReals(std::string_view line, double (&v)[6]) {
    const char* p = line.data();
    const char* const end = p + line.size();
    int n = 0;
    for (;;) {
        while (p != end && IsBlank(*p)) ++p;
        if (p == end || n == 6) break;
        std::size_t used = 0;
        v[n++] = ScanShortReal(std::string_view(p, static_cast<std::size_t>(end - p)), used);
        p += used;
        if (used == 0 || (p != end && !IsBlank(*p))) return 0;
    }
    return n >= 3 ? n : 0;
}

// The direct readers below take a line straight from the input's buffer,
// where a line feed is known to lie at or after the reading place: every
// loop stops at a byte outside its own class, and a line feed is in none,
// so no reading passes it.  Each accepts only the usual form of its line
// and takes nothing otherwise, leaving the line to the general readers,
// which give the same result for every line that a direct reader takes.

// Blanks within a line, as far as the direct readers take them: a CR may
// stand before the line feed (DOS files), where the general reader drops
// it and every reading skips it.
bool IsDirectBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

const char* SkipDirectBlanks(const char* p) {
    while (IsDirectBlank(*p)) ++p;
    return p;
}

// The run of decimal digits at p when it is shorter than eight and eight
// bytes may be read before `end`: its length, with its value in `value`;
// -1 otherwise, for the caller to read it byte by byte.  The eight bytes
// are tested and added up at once: a digit XOR '0' is 0 to 9, any other
// byte above 9; the digits, moved to the top of the word, are summed in
// pairs, fours and eights.
[[gnu::always_inline]] inline int ShortDigits(const char* p, const char* end, std::uint64_t& value) {
    if constexpr (std::endian::native != std::endian::little) return -1;
    if (end - p < 8) return -1;
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    const std::uint64_t x = word ^ 0x3030303030303030ull;
    const std::uint64_t others = (((x & 0x7F7F7F7F7F7F7F7Full) + 0x7676767676767676ull) | x) & 0x8080808080808080ull;
    if (others == 0) return -1;
    const int count = std::countr_zero(others) >> 3;
    if (count == 0) {
        value = 0;
        return 0;
    }
    std::uint64_t v = x << (64 - 8 * count);
    v = (v * 10 + (v >> 8)) & 0x00FF00FF00FF00FFull;
    v = (v * 100 + (v >> 16)) & 0x0000FFFF0000FFFFull;
    value = (v * 10000 + (v >> 32)) & 0xFFFFFFFFull;
    return count;
}

// ScanShortReal's reading of [-+]digits[.digits], of at most 15 digits and
// ended by a blank or the line feed; null when the text at p is not so.
const char* DirectReal(const char* p, const char* end, double& out) {
    static constexpr double kTens[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7,
                                       1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    static constexpr std::uint64_t kScales[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};
    const bool negative = *p == '-';
    if (negative || *p == '+') ++p;
    std::uint64_t digits = 0;
    const char* const first = p;
    for (unsigned digit; (digit = static_cast<unsigned char>(*p - '0')) < 10; ++p) digits = digits * 10 + digit;
    std::ptrdiff_t count = p - first, fraction = 0;
    if (*p == '.') {
        const char* const point = ++p;
        std::uint64_t tail = 0;
        if (const int n = ShortDigits(p, end, tail); n >= 0) {
            digits = digits * kScales[n] + tail;
            p += n;
        } else {
            for (unsigned digit; (digit = static_cast<unsigned char>(*p - '0')) < 10; ++p)
                digits = digits * 10 + digit;
        }
        fraction = p - point;
        count += fraction;
    }
    if (count == 0 || count > 15 || !(IsDirectBlank(*p) || *p == '\n')) return nullptr;
    const double value = static_cast<double>(digits) / kTens[fraction];
    out = negative ? -value : value;
    return p;
}

// A vertex line of three to six such reals and nothing else: the count of
// numbers, with `feed` at the line's line feed; 0 for any other line.
int DirectReals(const char* p, const char* end, double (&v)[6], const char*& feed) {
    int n = 0;
    for (p = SkipDirectBlanks(p); *p != '\n'; p = SkipDirectBlanks(p)) {
        if (n == 6 || !(p = DirectReal(p, end, v[n]))) return 0;
        ++n;
    }
    feed = p;
    return n >= 3 ? n : 0;
}

// A decimal code or index as ScanCode reads it, without a leading zero
// (0 alone excepted) and of at most nine digits, so it cannot saturate;
// ended by a blank or the line feed.  Null for any other text.
[[gnu::always_inline]] inline const char* DirectDecimal(const char* p, const char* end, std::uint32_t& out) {
    const char* const first = p;
    std::uint64_t value = 0;
    std::ptrdiff_t count = ShortDigits(p, end, value);
    if (count >= 0) {
        p += count;
    } else {
        for (unsigned digit; (digit = static_cast<unsigned char>(*p - '0')) < 10; ++p) value = value * 10 + digit;
        count = p - first;
    }
    if (count == 0 || count > 9 || (*first == '0' && count > 1) || !(IsDirectBlank(*p) || *p == '\n'))
        return nullptr;
    out = static_cast<std::uint32_t>(value);
    return p;
}

// "0x" or "0X" and one to eight hexadecimal digits, ended by a blank.
const char* DirectHex(const char* p, std::uint32_t& out) {
    p += 2;
    const char* const first = p;
    std::uint32_t value = 0;
    for (unsigned digit; (digit = common::HexDigitValue(*p)) < 16; ++p) value = value << 4 | digit;
    const std::ptrdiff_t count = p - first;
    if (count == 0 || count > 8 || !IsDirectBlank(*p)) return nullptr;
    out = value;
    return p;
}

// Lines of a PLG file as the loader takes them: a "##MULTI" line sets the
// flag, comments are cut off and lines left blank are skipped.  Lines are
// taken whole, however long, so that long polygon lines stay one line.
class PlgLines {
public:
    PlgLines(common::TextInput& in, bool& multi) : in_(in), multi_(multi) {}

    // The next line that holds something; false at the end of the file.
    // The line is a view that holds until the next call.
    bool Next(std::string_view& line) {
        while (in_.ReadLine(line, spare_)) {
            if (line.size() == 7 && SameName(line, "##MULTI")) multi_ = true;
            line = line.substr(0, line.find('#'));
            for (char c : line)
                if (!IsBlank(c)) return true;
        }
        return false;
    }

    // The number of the line Next gave last, counted from 1 at the start
    // of the file, whichever object it belongs to.
    long Number() const { return in_.LinesRead(); }

    // The reading place in the input's buffer, for a direct reader, when a
    // line feed lies at or after it there; null otherwise.  `end` is the
    // end of the buffered bytes.  The buffer's last line feed is looked for
    // once per buffer.
    const char* Direct(const char*& end) {
        std::size_t size = 0;
        const char* data = reinterpret_cast<const char*>(in_.Buffered(size));
        end = data + size;
        const auto at = reinterpret_cast<std::uintptr_t>(last_feed_), from = reinterpret_cast<std::uintptr_t>(data);
        if (at < from || at - from >= size || *last_feed_ != '\n') {
            const void* found = size ? ::memrchr(data, '\n', size) : nullptr;
            last_feed_ = static_cast<const char*>(found);
            if (!found) return nullptr;
        }
        return data;
    }
    // Takes the line from `begin`, the place Direct gave, to its line feed.
    void TakeDirect(const char* begin, const char* feed) {
        in_.SkipLine(static_cast<std::size_t>(feed - begin) + 1);
    }

private:
    common::TextInput& in_;
    bool& multi_;
    std::string spare_;  // a line that does not lie whole in the input's buffer
    const char* last_feed_ = nullptr;  // the last line feed of the buffer Direct saw
};

// The normals of a shape's polygons after this many are computed on a
// second thread.
constexpr int kPipedPolygons = 4096;

struct Header {
    std::int32_t size = 0;
    std::int16_t vertex_count = 0;
    std::int16_t polygon_count = 0;
    std::int16_t sort_mode = 0;
};

// Name, vertex count, polygon count, an unused number and an optional sort
// mode.  False when either count is missing.
bool ReadHeader(std::string_view line, Header& h, std::size_t* stop = nullptr) {
    LineScanner scan(line);
    std::string_view name = scan.Word();
    // A name holding "_" and a digit gives the number after its first "_".
    h.size = 0;
    for (std::size_t i = 0; i + 1 < name.size(); ++i) {
        if (name[i] == '_' && IsAsciiDigit(name[i + 1])) {
            std::size_t used = 0;
            h.size = ScanWhole(name.substr(name.find('_') + 1), used);
            break;
        }
    }
    std::int16_t unused = 0;
    if (!scan.Whole(h.vertex_count) || !scan.Whole(h.polygon_count)) {
        if (stop) *stop = scan.Position();
        return false;
    }
    if (!scan.Whole(unused) || !scan.Whole(h.sort_mode))
        h.sort_mode = h.polygon_count >= 6 ? kSortList : kSortConvex;
    return true;
}

// One call of ReadPlgObject.
class PlgRead {
public:
    PlgRead(World& w, common::TextInput& in, const std::array<float, 3>& scale,
            const std::array<double, 3>& shift, LoadReport* report, std::vector<double>* coords,
            std::unique_ptr<NormalPipe>& pipe, bool& pipe_tried)
        : w_(w), lines_(in, multi_), scale_(scale), shift_(shift), coords_(coords),
          report_(report && report->Active() ? report : nullptr), mark_(w.MarkLoad()), pipe_(pipe),
          pipe_tried_(pipe_tried) {}

    bool failed() const { return failed_; }

    WorldObject* Run() {
        std::string_view line;
        if (!lines_.Next(line)) return nullptr;
        do {
            if (!ReadShape(line)) return Fail();
        } while (multi_ && lines_.Next(line));
        if (!table_.empty()) {
            SurfaceMap* map = CreateSurfaceMap(w_, static_cast<int>(table_.size()));
            if (!map) return Fail();
            map->Reserve(static_cast<int>(table_.size()));
            for (std::size_t i = 0; i < table_.size(); ++i) map->SetEntry(static_cast<int>(i), table_[i]);
            object_->surface_map = map;
        }
        ComputeObjectBounds(*object_);
        return object_;
    }

private:
    // A failed load withdraws its object and gives back the records and
    // arrays it made (the surfaces stay, on the surface list), so that a
    // file whose header promises far more than it holds costs nothing
    // lasting however often it is loaded.
    WorldObject* Fail() {
        failed_ = true;
        if (!object_) return nullptr;
        RemoveObject(w_, object_);
        object_ = nullptr;
        w_.UndoLoad(mark_);
        return nullptr;
    }

    // A load failure at a column of the current line (1 for the whole line).
    bool Why(std::size_t column, const std::string& why) {
        if (report_)
            report_->Report(report_->AtTop() ? common::Severity::kError : common::Severity::kWarning,
                            lines_.Number(), static_cast<long>(column), "plg-load-failed",
                            why + "; the object is not loaded");
        return false;
    }

    bool ReadShape(std::string_view header_line) {
        Header h;
        std::size_t stop = 0;
        if (!ReadHeader(header_line, h, &stop))
            return Why(stop + 1, "the header line lacks its vertex and polygon counts");
        if (!object_) object_ = InitObject(w_);
        if (!object_) return false;
        Representation* rep = InitRepresentation(w_, h.vertex_count, 0);
        if (!rep)
            return Why(1, h.vertex_count <= 0 ? "the header gives " + std::to_string(h.vertex_count) + " vertices"
                                              : std::string("out of memory"));
        rep->size = h.size;
        rep->sort_mode = h.sort_mode;
        if (last_rep_) last_rep_->next = rep;
        else object_->reps = rep;
        last_rep_ = rep;
        last_plain_ = nullptr;

        std::string_view line;
        for (int i = 0; i < h.vertex_count; ++i) {
            const char* end = nullptr;
            if (const char* begin = lines_.Direct(end)) {
                double v[6];
                const char* feed = nullptr;
                if (const int n = DirectReals(begin, end, v, feed)) {
                    lines_.TakeDirect(begin, feed);
                    StoreVertex(v, n, *rep, i);
                    continue;
                }
            }
            if (!lines_.Next(line))
                return Why(1, "the file ends after " + std::to_string(i) + " of the " +
                                  std::to_string(h.vertex_count) + " vertices its header gives");
            if (!ReadVertex(line, *rep, i)) return false;
        }
        // The normals of this shape's polygons are all in place when it is
        // done, however it ends.
        struct Piping {
            NormalPipe*& piped;
            ~Piping() {
                if (piped) piped->Finish();
                piped = nullptr;
            }
        } piping{piped_};
        // Once a thread runs, a shape whose header promises that many
        // polygons pipes them all.
        if (pipe_ && h.polygon_count >= kPipedPolygons) Pipe(*rep);
        for (int i = 0; i < h.polygon_count; ++i) {
            if (i == kPipedPolygons && !piped_) Pipe(*rep);
            const char* end = nullptr;
            if (const char* begin = lines_.Direct(end)) {
                const int read = DirectPolygon(begin, end, *rep);
                if (read > 0) continue;
                if (read < 0) return false;
            }
            if (!lines_.Next(line))
                return Why(1, "the file ends after " + std::to_string(i) + " of the " +
                                  std::to_string(h.polygon_count) + " polygons its header gives");
            if (!ReadPolygon(line, *rep)) return false;
        }
        return true;
    }

    // x y z, optionally followed by the normal nx ny nz.
    bool ReadVertex(std::string_view line, Representation& rep, int i) {
        double v[6];
        int n = PlainReals(line, v);
        if (n == 0) {
            LineScanner scan(line);
            while (n < 6 && scan.Real(v[n])) ++n;
            if (n < 3) return Why(scan.Position() + 1, "a vertex line needs three numbers, x y z");
        }
        StoreVertex(v, n, rep, i);
        return true;
    }
    void StoreVertex(const double (&v)[6], int n, Representation& rep, int i) {
        if (coords_) coords_->insert(coords_->end(), v, v + 3);
        Vector3& p = rep.vertices[i];
        p.x = PlgCoordinate(v[0], scale_[0], shift_[0]);
        p.y = PlgCoordinate(v[1], scale_[1], shift_[1]);
        p.z = PlgCoordinate(v[2], scale_[2], shift_[2]);
        if (n == 6) {
            if (!rep.HasVertexNormals())
                rep.vertex_normals = WorldArray<Vector3>(w_.TakeVectors(rep.vertices.size()), rep.vertices.size());
            Vector3& normal = rep.vertex_normals[i];
            normal.x = TruncateToInt32(v[3] * kFixedOneReal);
            normal.y = TruncateToInt32(v[4] * kFixedOneReal);
            normal.z = TruncateToInt32(v[5] * kFixedOneReal);
        }
    }

    // The material of a colour word: its index, or the position of its
    // surface in the object's table.
    std::int16_t Material(std::uint16_t word) {
        if (word & 0x8000u) return static_cast<std::int16_t>(word & 0x7FFFu);
        // Words repeat from line to line; the last few answers are kept.
        // The slot comes from every bit of the word (Fibonacci hashing), so
        // words that differ only in kind or hue, the high bits, do not
        // share one.
        Recent& recent = recent_[static_cast<std::uint16_t>(word * 40503u) >> 10];
        if (recent.word == word) return recent.material;
        bool kept = true;
        const std::int16_t material = TableMaterial(word, kept);
        if (kept) recent = {word, material};
        return material;
    }
    // The position of the word's surface in the table, made when new; 0 and
    // `kept` false when it cannot be made (a later line tries again).
    std::int16_t TableMaterial(std::uint16_t word, bool& kept) {
        Surface decoded;
        DecodeColorWord(word, decoded);
        std::uint32_t key = (static_cast<std::uint32_t>(decoded.kind & 0xFF) << 16) |
                            (static_cast<std::uint32_t>(decoded.hue) << 8) | decoded.value;
        auto found = positions_.find(key);
        if (found != positions_.end()) return found->second;
        Surface* s = InitSurface(w_);
        if (!s) {
            kept = false;
            return 0;
        }
        s->kind = decoded.kind;
        s->hue = decoded.hue;
        s->value = decoded.value;
        s->spare = 0;
        auto position = static_cast<std::int16_t>(table_.size());
        table_.push_back(s);
        positions_.emplace(key, position);
        return position;
    }

    // The usual polygon line straight from the buffer at `begin`: a colour
    // code or known surface word, a count of up to kDirectIndices and that
    // many indices within the vertices, each as DirectDecimal reads it, then
    // flag words of letters.  1 when read, -1 when read but the polygon
    // could not be made, 0 for any other line, of which nothing is taken.
    static constexpr std::uint32_t kDirectIndices = 32;
    int DirectPolygon(const char* begin, const char* end, Representation& rep) {
        const char* p = begin;
        std::uint32_t code = 0;
        if (IsAsciiDigit(*p)) {
            p = p[0] == '0' && (p[1] == 'x' || p[1] == 'X') ? DirectHex(p, code) : DirectDecimal(p, end, code);
            if (!p || *p == '\n') return 0;
        } else if (static_cast<unsigned char>((*p | 0x20) - 'a') < 26) {  // a letter
            // The word ends at the first blank, as the scanner's words do;
            // only a known word whose last number ends it is taken here.
            const char* word_end = p;
            while (!IsBlank(*word_end)) ++word_end;
            const auto size = static_cast<std::size_t>(word_end - p);
            if (*word_end == '\n') return 0;
            if (!KnownWord(p, size, code)) return 0;
            p = word_end;
        } else {
            return 0;
        }
        std::uint32_t count = 0;
        p = DirectDecimal(SkipDirectBlanks(p), end, count);
        if (!p || count == 0 || count > kDirectIndices) return 0;
        std::int16_t indices[kDirectIndices];
        const auto vertex_count = static_cast<std::uint32_t>(rep.vertex_count);
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint32_t index = 0;
            p = DirectDecimal(SkipDirectBlanks(p), end, index);
            if (!p || index >= vertex_count) return 0;
            indices[count - 1 - i] = static_cast<std::int16_t>(index);
        }
        // Flag words, of letters only here.
        bool interior = false, detail = false;
        for (p = SkipDirectBlanks(p); *p != '\n'; p = SkipDirectBlanks(p)) {
            interior |= *p == 'i';
            detail |= *p == 'd';
            const char* const word = p;
            while (static_cast<unsigned char>((*p | 0x20) - 'a') < 26) ++p;
            if (p == word || (!IsDirectBlank(*p) && *p != '\n')) return 0;
        }
        lines_.TakeDirect(begin, p);
        const std::int16_t material = Material(static_cast<std::uint16_t>(code & 0xFFFFu));
        Polygon* polygon = InitPolygon(w_, static_cast<int>(count));
        if (!polygon) return -1;
        std::copy(indices, indices + count, polygon->indices.begin());
        polygon->material = material;
        polygon->interior = interior;
        Normal(*polygon, rep);
        Link(rep, polygon, detail);
        return 1;
    }
    // From here on the shape's normals go to the second thread, which is
    // started for the first shape to reach kPipedPolygons polygon lines:
    // only once so many have been read, so that a file whose header
    // promises more than it holds costs no thread.
    void Pipe(Representation& rep) {
        if (!pipe_tried_) {
            pipe_tried_ = true;
            pipe_ = NormalPipe::Start();
        }
        piped_ = pipe_.get();
        if (piped_) piped_->Begin(rep.vertices);
    }
    // The polygon's normal, now or (for a shape that pipes them) by Finish.
    void Normal(Polygon& p, Representation& rep) {
        if (piped_) piped_->Add(&p);
        else ComputePolygonNormal(p, rep.vertices);
    }
    // A detail polygon goes on the details of the last polygon that is
    // none; any other polygon, or a detail with none before it, on the
    // representation's list.
    void Link(Representation& rep, Polygon* p, bool detail) {
        if (detail && last_plain_) {
            p->next = last_plain_->details;
            last_plain_->details = p;
        } else {
            AddPolygon(rep, p);
        }
        if (!detail) last_plain_ = p;
    }

    // The colour word of the surface word p[0, size) when SurfaceWord takes
    // it whole and knows it.  Words repeat from line to line: those of 8 to
    // 16 bytes are kept, each as its first and last eight bytes, which
    // together hold all of it.
    bool KnownWord(const char* p, std::size_t size, std::uint32_t& code) {
        KeptWord key;
        KeptWord* kept = nullptr;
        if (size >= 8 && size <= 16) {
            std::memcpy(&key.head, p, 8);
            std::memcpy(&key.tail, p + size - 8, 8);
            key.size = size;
            kept = &kept_words_[((key.head ^ key.tail) + size) * 0x9E3779B97F4A7C15ull >> 61];
            if (kept->head == key.head && kept->tail == key.tail && kept->size == size) {
                code = kept->code;
                return true;
            }
        }
        LineScanner scan(std::string_view(p, size));
        code = SurfaceWord(scan);
        if (code == 1 || scan.Position() != size) return false;
        if (kept) {
            key.code = code;
            *kept = key;
        }
        return true;
    }

    // Colour, vertex count, the indices, then flag words.
    bool ReadPolygon(std::string_view line, Representation& rep) {
        LineScanner scan(line);
        std::uint16_t word;
        if (IsAsciiDigit(line[0])) {
            std::uint32_t code = 0;
            scan.Code(code);
            word = static_cast<std::uint16_t>(code & 0xFFFFu);
        } else {
            word = SurfaceWord(scan);
            if (word == 1 && report_) {
                std::string_view first = LineScanner(line).Word();
                report_->Warn(lines_.Number(), static_cast<long>(first.data() - line.data()) + 1,
                              "unknown-surface", Quoted(first) + " is no surface word; colour 1 is used");
            }
        }
        // The surface is made before the rest of the line is read, so it
        // stays even when the line turns out to be incomplete.
        std::int16_t material = Material(word);
        std::uint32_t count = 0;
        if (!scan.Code(count) || count == 0 ||
            count > static_cast<std::uint32_t>(std::numeric_limits<std::int16_t>::max()))
            return Why(scan.Position() + 1, "a polygon line needs a vertex count above 0");
        Polygon* p = InitPolygon(w_, static_cast<int>(count));
        if (!p) return false;
        // The indices, read as the scanner reads codes, with the place kept
        // here while they last.
        std::size_t at = scan.Position();
        for (std::uint32_t i = 0; i < count; ++i) {
            while (at < line.size() && IsBlank(line[at])) ++at;
            std::size_t used = 0;
            const std::uint32_t index = ScanCode(std::string_view(line.data() + at, line.size() - at), used);
            const bool read = used > 0;
            if (!read || index >= static_cast<std::uint32_t>(rep.vertex_count)) {
                return Why(at + 1, !read ? "the polygon gives " + std::to_string(i) + " of its " +
                                               std::to_string(count) + " vertex indices"
                                         : "vertex index " + std::to_string(index) + " is outside 0 to " +
                                               std::to_string(rep.vertex_count - 1));
            }
            at += used;
            p->indices[count - 1 - i] = static_cast<std::int16_t>(index);
        }
        scan.Seek(at);
        p->material = material;
        Normal(*p, rep);
        bool detail = false;
        while (!scan.AtEnd()) {
            std::string_view flag = scan.Word();
            if (flag[0] == 'i') p->interior = true;
            if (flag[0] == 'd') detail = true;
        }
        Link(rep, p, detail);
        return true;
    }

    World& w_;
    bool multi_ = false;
    PlgLines lines_;
    const std::array<float, 3>& scale_;
    const std::array<double, 3>& shift_;
    std::vector<double>* coords_;  // where vertex numbers go, or null
    LoadReport* report_;  // null when nobody listens
    World::LoadMark mark_;  // the World before this load
    bool failed_ = false;
    WorldObject* object_ = nullptr;
    Representation* last_rep_ = nullptr;
    Polygon* last_plain_ = nullptr;  // the last polygon without the detail flag
    std::vector<Surface*> table_;    // the object's surfaces, in order of first use
    std::unordered_map<std::uint32_t, std::int16_t> positions_;  // triple to position
    struct Recent {
        std::uint32_t word = 0x10000;  // no word
        std::int16_t material = 0;
    };
    struct KeptWord {
        std::uint64_t head = 0, tail = 0;
        std::size_t size = 0;  // 0: none
        std::uint32_t code = 0;
    };
    std::array<KeptWord, 8> kept_words_;  // KnownWord's answers
    std::unique_ptr<NormalPipe>& pipe_;    // the loader's, for large shapes, made by Pipe
    bool& pipe_tried_;
    NormalPipe* piped_ = nullptr;          // the current shape's, or null
    static constexpr std::size_t kRecent = 64;  // the slot's 6 bits
    std::array<Recent, kRecent> recent_;  // Material's answers by word
};

}  // namespace

PlgLoader::PlgLoader() = default;
PlgLoader::~PlgLoader() = default;

void PlgLoader::SetPlgTransform(float scale_x, float scale_y, float scale_z,
                                double shift_x, double shift_y, double shift_z) {
    scale_ = {scale_x, scale_y, scale_z};
    shift_ = {shift_x, shift_y, shift_z};
}

WorldObject* PlgLoader::ReadPlgObject(World& w, common::TextInput& in) {
    PlgRead read(w, in, scale_, shift_, report_, coords_, pipe_, pipe_tried_);
    WorldObject* object = read.Run();
    last_failed_ = read.failed();
    return object;
}

}  // namespace world
