/*
 * Runs a file through the reader for its kind and passes what is found to a listener. CheckFile
 * first looks at the path and the start of the file, then hands over to one of four functions,
 * which open the text, connect the listener and read to the end. Their result says whether the
 * file could be read, not whether it is correct: a file full of errors still gives true. False
 * comes with the system's reason in `error`, and running out of memory is thrown as
 * std::bad_alloc.
 */
#include "check/check.h"

#include <cstring>
#include <filesystem>

#include "common/text_input.h"
#include "scene/scene_reader.h"
#include "world/fig_loader.h"
#include "world/fixed.h"
#include "world/load_report.h"
#include "world/plg_loader.h"
#include "world/wld_reader.h"
#include "world/world.h"

namespace check {

namespace {

// Counts what passes through to another listener.
class Counting : public common::Diagnostics {
public:
    // Lets CheckScene learn whether the reader has already reported an error. The sink is held by
    // reference and must outlive this object.
    explicit Counting(common::Diagnostics& sink) : sink_(sink) {}
    void Report(const common::Diagnostic& d) override {
        if (d.severity == common::Severity::kError) ++errors;
        sink_.Report(d);
    }
    int errors = 0;

private:
    common::Diagnostics& sink_;
};

void Error(common::Diagnostics& sink, const std::string& file, long line, const char* code,
           std::string message) {
    common::Diagnostic d;
    d.severity = common::Severity::kError;
    d.file = file;
    d.line = line;
    d.code = code;
    d.message = std::move(message);
    sink.Report(d);
}

// A failed scene read whose reason the reader gave only as its message:
// "Error encountered on line N of file 'F':\n\tTEXT\n" and the like.
void ReportReaderMessage(const std::string& path, const std::string& message,
                         common::Diagnostics& sink) {
    const std::string head = "Error encountered on line ";
    if (message.compare(0, head.size(), head) == 0) {
        std::size_t of = message.find(" of file '", head.size());
        // If the first search fails, this one starts at npos and fails too, so both results can be
        // tested together below.
        std::size_t end = message.find("':\n\t", of);
        if (of != std::string::npos && end != std::string::npos) {
            long line = std::strtol(message.c_str() + head.size(), nullptr, 10);
            std::string file = message.substr(of + 10, end - of - 10);
            std::string text = message.substr(end + 4);
            while (!text.empty() && text.back() == '\n') text.pop_back();
            return Error(sink, file, line, "syntax", text);
        }
    }
    // A message of another form is passed on whole, against `path` and without a line.
    std::string text = message;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    if (text == "Early EOF detected!") text = "unexpected end of file inside a block";
    Error(sink, path, 0, "read-failed", text);
}

bool CheckScene(const std::string& path, common::Diagnostics& sink, std::string& error) {
    {
        // Opened only to find out whether it can be, and if not, why. The scene reader is given
        // the path, not this input.
        common::TextInput in;
        if (!OpenText(in, path, error)) return false;
    }
    Counting counting(sink);
    scene::SceneReader reader;
    reader.SetWarningStream(nullptr);
    reader.SetDiagnostics(&counting);
    // The reader's message is used only if no error has reached the listener, otherwise one
    // failure would be reported twice.
    if (!reader.ReadSceneFile(path) && counting.errors == 0) {
        // Memory running out says nothing about the file: the check fails.
        if (reader.ReaderMessage() == "out of memory") throw std::bad_alloc();
        ReportReaderMessage(path, reader.ReaderMessage(), counting);
    }
    return true;
}

bool CheckWorld(const std::string& path, common::Diagnostics& sink, std::string& error) {
    common::TextInput in;
    if (!OpenText(in, path, error)) return false;
    world::BuildSineTable();
    world::World w;
    world::WorldLoader loader(w);
    loader.SetDiagnostics(&sink);
    loader.ReadWorldFile(in, path);
    // Findings of a world that memory cut short are not the file's.
    if (w.out_of_memory) throw std::bad_alloc();
    // A read error is looked for only once the loader has finished. Findings sent to the sink
    // before that stay there, even though the result is false.
    if (in.Failed()) {
        error = std::strerror(in.ReadError());
        return false;
    }
    return true;
}

bool CheckShapes(const std::string& path, common::Diagnostics& sink, std::string& error) {
    common::TextInput in;
    if (!OpenText(in, path, error)) return false;
    world::World w;
    world::LoadReport report(&sink);
    report.Enter(path, "");
    world::PlgLoader plg;
    plg.SetReport(&report);
    int objects = 0;
    while (plg.ReadPlgObject(w, in)) ++objects;
    if (w.out_of_memory) throw std::bad_alloc();
    if (in.Failed()) {
        error = std::strerror(in.ReadError());
        return false;
    }
    // Reading also stops without a shape when the first one is faulty, so the warning is given
    // only if the last load did not fail.
    if (objects == 0 && !plg.LastLoadFailed())
        report.Warn(0, 0, "empty-file", "the file holds no shape");
    return true;
}

bool CheckFigure(const std::string& path, common::Diagnostics& sink, std::string& error) {
    common::TextInput in;
    if (!OpenText(in, path, error)) return false;
    world::BuildSineTable();
    world::World w;
    world::LoadReport report(&sink);
    report.Enter(path, "");
    world::PlgLoader plg;
    plg.SetReport(&report);
    world::FileLocator files;
    // Files the figure names can then be found beside it: for figs/man.fig the directory is figs.
    files.SetFallbackDirectory(std::filesystem::path(path).parent_path().string());
    world::FigLoader fig(plg, files, &report);
    fig.ReadFigure(w, in, nullptr, nullptr);
    if (w.out_of_memory) throw std::bad_alloc();
    if (in.Failed()) {
        error = std::strerror(in.ReadError());
        return false;
    }
    return true;
}

}  // namespace

bool CheckFile(const std::string& path, FileKind kind, common::Diagnostics& sink,
               std::string& error) {
    // Must come before FileHead, which reports no failure: a file it cannot open just gives an
    // empty head.
    if (!CanReadAsFile(path, error)) return false;
    // A file of another kind than its name says is read as its name says,
    // with a word of warning; a binary one is not read at all.
    const std::string head = FileHead(path);
    // This counts as a finding about the file, so the result is true and `error` is left alone.
    if (LooksBinary(head)) {
        Error(sink, path, 0, "binary-file", "this is a binary file, not a SCN, WLD, PLG or FIG file");
        return true;
    }
    const FileKind content = KindByContent(head);
    // Both kinds must be known for a mismatch. The content serves only this message; the choice of
    // reader below goes by `kind` alone.
    if (kind != FileKind::kUnknown && content != FileKind::kUnknown && content != kind) {
        common::Diagnostic d;
        d.file = path;
        d.code = "kind-mismatch";
        d.message = std::string("this looks like a ") + KindName(content) + "; it is read as a " +
                    KindName(kind) + ", as its name says";
        sink.Report(d);
    }
    switch (kind) {
        case FileKind::kScn: return CheckScene(path, sink, error);
        case FileKind::kWld: return CheckWorld(path, sink, error);
        case FileKind::kPlg: return CheckShapes(path, sink, error);
        case FileKind::kFig: return CheckFigure(path, sink, error);
        default: break;
    }
    Error(sink, path, 0, "unknown-kind",
          "cannot tell what kind of file this is: not a SCN, WLD, PLG or FIG file");
    return true;
}

}  // namespace check
