// Finding the files that DOS world files name.
//
// World, shape and figure files name one another the DOS way: directories
// separated by backslashes, letters matched without regard to case, and a
// load path joined in front with one backslash.  FileLocator keeps the load
// path and the directory of the world file named on the command line, and
// turns such a name into a file of this host.  Directory listings are read
// once per run: the files are expected not to change while a world loads.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/diagnostics.h"
#include "common/text_input.h"

namespace world {

// True for a regular file (after symbolic links).  Only those are opened:
// a FIFO would block the open and a device might never end.
bool IsRegularFile(const std::string& path);

// The name with every backslash turned into a slash.
std::string DosToHostName(const std::string& name);

// Directory listings by the lower-cased names of their entries, read once
// per directory, so many lookups in one large directory stay cheap.
class DirectoryIndex {
public:
    // The entry of `dir` ("" for the current directory) whose name matches
    // `name` without regard to ASCII case, the smallest such when several
    // do; "" when none does.
    std::string Match(const std::string& dir, const std::string& name);

private:
    std::unordered_map<std::string, std::unordered_map<std::string, std::string>> listings_;
};

// Looks `name` (already in host form) up below `dir` (the current directory
// when empty, ignored for an absolute name): the exact name when it exists,
// otherwise, directory by directory, an entry whose name differs only in the
// case of ASCII letters.  Returns the path found, or "" when there is none.
std::string FindIgnoringCase(const std::string& dir, const std::string& name,
                             DirectoryIndex* index = nullptr);

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using RawFile = std::unique_ptr<std::FILE, FileCloser>;

// Files held in memory by name, for a world that is built without touching
// the disk (a converted scene's world file and shapes).  Names are matched
// the DOS way: backslashes as slashes, ASCII letters without case.
class MemoryFiles {
public:
    void Add(const std::string& name, std::string text);
    // The text of that name, or null.
    const std::string* Find(const std::string& dos_name) const;

private:
    std::unordered_map<std::string, std::string> files_;  // by lower-cased host name
};

// The longest line the world, shape and figure readers take (64 MB).
constexpr std::size_t kMaxLineBytes = std::size_t{64} << 20;

// A file that exists but could not be opened or read to its end.  A fatal
// problem (resources or the device failing, a line over the limit) means
// the world cannot be loaded as its files describe it.
struct FileProblem {
    std::string file;  // the host name of the file
    long line = 0;     // 0 when the problem has no line
    std::string what;
    bool fatal = false;
};

// A problem handler that reports each problem to `diagnostics` (when there
// is one): a warning, or an error when the problem is fatal.
std::function<void(const FileProblem&)> ProblemReporter(common::Diagnostics* diagnostics);

// "file:line: what", or "file: what" when the problem has no line.
inline std::string ProblemText(const FileProblem& problem) {
    std::string text = problem.file;
    if (problem.line > 0) text.append(":").append(std::to_string(problem.line));
    return text.append(": ").append(problem.what);
}

class FileLocator {
public:
    // Where problems go; without a handler they are only counted.
    void SetProblemHandler(std::function<void(const FileProblem&)> handler) {
        handler_ = std::move(handler);
    }
    // Called with the host name of each file opened from disk, before it is
    // read: a program may prepare for a large one.
    void SetOpenHandler(std::function<void(const std::string& path)> handler) {
        open_handler_ = std::move(handler);
    }
    // True once a fatal problem was met: the load should stop.
    bool Stopped() const { return stopped_; }
    // Reports the failure of reading `in`, opened from `path`, when it
    // stopped short of its end (a read error or a line over the limit).
    void CheckRead(const common::TextInput& in, const std::string& path);
    // Reports an open of an existing file that failed with errno `error`.
    void OpenFailed(const std::string& path, int error);
    // From then on every name is looked up in `files` only, never on disk.
    void UseMemoryFiles(const MemoryFiles* files) { memory_ = files; }

    // The load path that JoinLoadPath puts in front of relative names.
    void SetLoadPath(const std::string& path) { load_path_ = path; }
    const std::string& LoadPath() const { return load_path_; }

    // The directory that relative names fall back to when they are not found
    // from the current directory ("" for none).
    void SetFallbackDirectory(const std::string& dir) { fallback_dir_ = dir; }
    const std::string& FallbackDirectory() const { return fallback_dir_; }

    // The name itself when it is empty, begins with a backslash or a slash,
    // or when the load path is empty; otherwise load path, "\", name.
    // Nothing is cut, however long the result.
    std::string JoinLoadPath(const std::string& name) const;

    // The host file for a DOS name: found from the current directory first,
    // then, for a relative name, from the fallback directory.  "" when
    // neither has it, and always "" with memory files.
    std::string Locate(const std::string& dos_name) const;
    // The host names Locate looks for, in order (each also in any letter
    // case), for messages about a file that is not found.
    std::vector<std::string> Candidates(const std::string& dos_name) const;

    // Opens the located file as DOS text, with the line limit set, and gives
    // its host name; "" when there is none or it cannot be opened (reported,
    // see above).
    std::string OpenText(common::TextInput& in, const std::string& dos_name);
    // OpenText, with the text of a small file kept after its first open, so
    // that a PLG file named by many object lines is read from disk once.
    std::string OpenTextOnce(common::TextInput& in, const std::string& dos_name);
    // Whether the text of that name is kept, so that it reads the same
    // every time it is opened.
    bool Kept(const std::string& dos_name) const { return kept_.count(dos_name) != 0; }
    // Opens the located file for raw bytes; null when it cannot be opened.
    RawFile OpenRaw(const std::string& dos_name);

private:
    void Report(FileProblem problem);
    void NotRegular(const std::string& path);

    std::function<void(const FileProblem&)> handler_;
    std::function<void(const std::string&)> open_handler_;
    bool stopped_ = false;
    std::string load_path_;
    std::string fallback_dir_;
    const MemoryFiles* memory_ = nullptr;
    mutable DirectoryIndex index_;
    struct KeptText {
        std::string path;
        std::string text;
    };
    std::unordered_map<std::string, KeptText> kept_;  // by DOS name
    std::size_t kept_bytes_ = 0;
};

}  // namespace world
