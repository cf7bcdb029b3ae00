/*
 * Turns the DOS names found in world files into host paths and opens them. Locate changes
 * backslashes to slashes and tries FindIgnoringCase from the current directory, then from the
 * fallback directory, with directory listings cached in one shared index. OpenText and OpenRaw
 * build on Locate and refuse anything but a regular file; OpenTextOnce adds a store of small texts
 * in front of OpenText. Failures pass through Report, which latches the stopped state a caller has
 * to check. Once memory files are set, the disk is left alone, so they, the handlers and the
 * directories belong before the first open.
 */
#include "world/dos_path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "common/ascii.h"

namespace world {
namespace fs = std::filesystem;

namespace {

// The error_code overload does not throw on a file system error; a path that cannot be examined
// counts as absent.
bool Exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::path(path), ec);
}

std::string Lower(const std::string& name) { return common::ToLowerAscii(name); }

// An empty `dir` leaves the name relative to the current directory, and a slash already there is
// not doubled: "/" and "a" give "/a", not "//a".
std::string Join(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    if (dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

}  // namespace

bool IsRegularFile(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(fs::path(path), ec);
}

std::string DosToHostName(const std::string& name) {
    std::string host = name;
    for (char& c : host)
        if (c == '\\') c = '/';
    return host;
}

std::string DirectoryIndex::Match(const std::string& dir, const std::string& name) {
    auto listing = listings_.find(dir);
    if (listing == listings_.end()) {
        // The empty listing is entered before the directory is read, so a directory that cannot be
        // opened is remembered as having no entries and is not tried again.
        listing = listings_.emplace(dir, std::unordered_map<std::string, std::string>()).first;
        // Read with the system's own calls: the library's directory
        // iterator ends the program when memory runs out inside it.
        struct Closer {
            void operator()(DIR* d) const { ::closedir(d); }
        };
        // When opendir fails the pointer is null: the loop below is skipped and closedir is not
        // called.
        std::unique_ptr<DIR, Closer> d(::opendir(dir.empty() ? "." : dir.c_str()));
        while (d) {
            const dirent* e = ::readdir(d.get());
            if (!e) break;
            std::string entry = e->d_name;
            if (entry == "." || entry == "..") continue;
            // Names that differ only in case share one key. The smallest in byte order is kept, so
            // the result does not depend on the order readdir gives: of "box.plg" and "BOX.PLG" it
            // is "BOX.PLG", whichever comes first.
            auto [slot, added] = listing->second.emplace(Lower(entry), entry);
            if (!added && entry < slot->second) slot->second = entry;
        }
    }
    auto found = listing->second.find(Lower(name));
    return found == listing->second.end() ? std::string() : found->second;
}

std::string FindIgnoringCase(const std::string& dir, const std::string& name,
                             DirectoryIndex* index) {
    if (name.empty()) return "";
    DirectoryIndex local;
    if (!index) index = &local;
    bool absolute = name[0] == '/';
    std::string base = absolute ? std::string("/") : dir;
    std::string exact = absolute ? name : Join(dir, name);
    // Trying the whole name first spares the listings when the case already fits.
    if (Exists(exact)) return exact;

    std::string current = base;
    // The slash that starts an absolute name is already in `base`, so the walk begins after it.
    std::size_t pos = absolute ? 1 : 0;
    // For "Figs/box.plg" (12 characters) the components start at 0 and 5; after the last one `pos`
    // is 13 and the loop ends. Doubled or trailing slashes give empty components, which are passed
    // over.
    while (pos <= name.size()) {
        std::size_t end = name.find('/', pos);
        if (end == std::string::npos) end = name.size();
        std::string component = name.substr(pos, end - pos);
        pos = end + 1;
        if (component.empty()) continue;
        std::string candidate = Join(current, component);
        // "." and ".." are taken as they stand because Match leaves them out of its listings. For
        // the others an exact entry wins over one that differs in case.
        if (component != "." && component != ".." && !Exists(candidate)) {
            std::string entry = index->Match(current, component);
            if (entry.empty()) return "";
            candidate = Join(current, entry);
        }
        current = candidate;
    }
    return current;
}

std::string FileLocator::JoinLoadPath(const std::string& name) const {
    if (name.empty() || name[0] == '\\' || name[0] == '/' || load_path_.empty()) return name;
    // Load path "FIGS" and name "BOX.PLG" give "FIGS\BOX.PLG".
    return load_path_ + "\\" + name;
}

void MemoryFiles::Add(const std::string& name, std::string text) {
    // Add and Find must fold names in the same way, or a stored text is not found again. Adding a
    // name twice replaces the earlier text.
    files_[Lower(DosToHostName(name))] = std::move(text);
}

const std::string* MemoryFiles::Find(const std::string& dos_name) const {
    auto found = files_.find(Lower(DosToHostName(dos_name)));
    // Points into the map: adding other names leaves it valid, but adding the same name changes
    // the text behind it.
    return found == files_.end() ? nullptr : &found->second;
}

std::string FileLocator::Locate(const std::string& dos_name) const {
    if (memory_) return "";
    std::string host = DosToHostName(dos_name);
    std::string found = FindIgnoringCase("", host, &index_);
    // An absolute name ignores the directory, so a second search would only repeat the first.
    if (found.empty() && !host.empty() && host[0] != '/' && !fallback_dir_.empty())
        found = FindIgnoringCase(fallback_dir_, host, &index_);
    return found;
}

std::vector<std::string> FileLocator::Candidates(const std::string& dos_name) const {
    std::string host = DosToHostName(dos_name);
    std::vector<std::string> names{host};
    if (!host.empty() && host[0] != '/' && !fallback_dir_.empty())
        names.push_back(Join(fallback_dir_, host));
    return names;
}

std::function<void(const FileProblem&)> ProblemReporter(common::Diagnostics* diagnostics) {
    // The handler holds the bare pointer, so `diagnostics` must outlive every copy of the handler.
    return [diagnostics](const FileProblem& problem) {
        common::Diagnostic d;
        d.severity = problem.fatal ? common::Severity::kError : common::Severity::kWarning;
        d.file = problem.file;
        d.line = problem.line;
        d.code = "file-problem";
        d.message = problem.what;
        common::Report(diagnostics, d);
    };
}

void FileLocator::Report(FileProblem problem) {
    // Set before the handler runs and even when there is none. Nothing in this class clears it, so
    // one fatal problem stops the locator's whole load.
    if (problem.fatal) stopped_ = true;
    if (handler_) handler_(problem);
}

void FileLocator::OpenFailed(const std::string& path, int error) {
    // Running out of descriptors or memory, or a failing device, would make
    // the world silently lack the file: the load cannot go on.
    const bool fatal = error == EMFILE || error == ENFILE || error == ENOMEM || error == EIO;
    Report({path, 0, std::strerror(error), fatal});
}

// Only regular files are opened: a FIFO would block the open and a device
// might never end.
void FileLocator::NotRegular(const std::string& path) {
    std::error_code ec;
    const bool directory = fs::is_directory(fs::path(path), ec);
    Report({path, 0, directory ? std::strerror(EISDIR) : "not a regular file", false});
}

void FileLocator::CheckRead(const common::TextInput& in, const std::string& path) {
    if (in.LineTooLong()) {
        // The shift turns bytes into megabytes: 64 << 20 is printed as 64.
        Report({path, in.TooLongLine(),
                "line longer than " + std::to_string(kMaxLineBytes >> 20) + " MB", true});
    } else if (in.Failed()) {
        Report({path, 0, std::strerror(in.ReadError()), true});
    }
}

// A file that is not there is skipped in silence, as the format asks; one
// that is there but cannot be opened is reported.
std::string FileLocator::OpenText(common::TextInput& in, const std::string& dos_name) {
    // Texts from memory do not reach the open handler, and a missing one is not reported.
    if (memory_) {
        const std::string* text = memory_->Find(dos_name);
        if (!text) return "";
        in.OpenText(*text);
        in.SetLineLimit(kMaxLineBytes);
        return dos_name;
    }
    std::string path = Locate(dos_name);
    if (path.empty()) return "";
    if (!IsRegularFile(path)) {
        NotRegular(path);
        return "";
    }
    if (!in.Open(path)) {
        // errno has to be read before any other call can change it.
        OpenFailed(path, errno);
        return "";
    }
    in.SetLineLimit(kMaxLineBytes);
    if (open_handler_) open_handler_(path);
    return path;
}

std::string FileLocator::OpenTextOnce(common::TextInput& in, const std::string& dos_name) {
    // Files up to this size are kept, up to this much in all.
    constexpr std::size_t kKeepFile = std::size_t{1} << 20;
    constexpr std::size_t kKeepAll = std::size_t{64} << 20;
    // The key is the name as the caller spells it, so two spellings of one file are kept apart. A
    // kept text is served without calling the open handler again.
    if (const auto kept = kept_.find(dos_name); kept != kept_.end()) {
        in.OpenText(kept->second.text);
        in.SetLineLimit(kMaxLineBytes);
        return kept->second.path;
    }
    std::string path = OpenText(in, dos_name);
    // The total is tested before this file is added, so it can end up past kKeepAll by less than
    // one kKeepFile.
    if (path.empty() || memory_ || kept_bytes_ >= kKeepAll) return path;
    // Read once more as raw bytes; whatever goes wrong leaves `in` reading
    // the file itself.
    RawFile raw(std::fopen(path.c_str(), "rb"));
    if (!raw) return path;
    struct stat st {};
    // The size is taken from the open handle rather than the path, so it belongs to the very file
    // that is read below.
    if (::fstat(::fileno(raw.get()), &st) != 0 || st.st_size < 0 ||
        static_cast<std::size_t>(st.st_size) > kKeepFile)
        return path;
    // One byte more than the size, to see that the file ended there.
    std::string text(static_cast<std::size_t>(st.st_size) + 1, '\0');
    const std::size_t n = std::fread(text.data(), 1, text.size(), raw.get());
    if (std::ferror(raw.get())) {
        // The device failed under this read: reading it again is no cure.
        Report({path, 0, std::strerror(errno ? errno : EIO), true});
        return path;
    }
    // For a size of 300 the buffer holds 301 bytes. Reading 300 shows that the end was reached;
    // reading 301 means the file has grown, and it is not kept.
    if (n >= text.size()) return path;
    text.resize(n);
    try {
        KeptText& entry = kept_[dos_name];
        entry.path = path;
        entry.text = std::move(text);
        kept_bytes_ += n;
        in.OpenText(entry.text);
        in.SetLineLimit(kMaxLineBytes);
    } catch (const std::bad_alloc&) {
        // Without the erase, a half-filled entry would be served as the file's text by the next
        // call, and Kept would answer true for it.
        kept_.erase(dos_name);  // `in` may be closed now: open it as usual
        return OpenText(in, dos_name);
    }
    return path;
}

RawFile FileLocator::OpenRaw(const std::string& dos_name) {
    if (memory_) return nullptr;
    std::string path = Locate(dos_name);
    if (path.empty()) return nullptr;
    if (!IsRegularFile(path)) {
        NotRegular(path);
        return nullptr;
    }
    // The caller owns the handle and has to check its own reads; only a failed open is reported
    // here.
    RawFile file(std::fopen(path.c_str(), "rb"));
    if (!file) OpenFailed(path, errno);
    return file;
}

}  // namespace world
