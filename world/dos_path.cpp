#include "world/dos_path.h"

#include <filesystem>
#include <system_error>
#include <vector>

namespace world {
namespace fs = std::filesystem;

namespace {

bool Exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::path(path), ec);
}

bool SameIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::string Join(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    if (dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

// The entry of `dir` whose name matches `component` without regard to case;
// the smallest such name when several match, so the choice is repeatable.
std::string MatchEntry(const std::string& dir, const std::string& component) {
    std::error_code ec;
    fs::directory_iterator it(dir.empty() ? fs::path(".") : fs::path(dir), ec);
    std::string best;
    bool found = false;
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::string entry = it->path().filename().string();
        if (SameIgnoringCase(entry, component) && (!found || entry < best)) {
            best = entry;
            found = true;
        }
    }
    return found ? best : std::string();
}

}  // namespace

std::string DosToHostName(const std::string& name) {
    std::string host = name;
    for (char& c : host)
        if (c == '\\') c = '/';
    return host;
}

std::string FindIgnoringCase(const std::string& dir, const std::string& name) {
    if (name.empty()) return "";
    bool absolute = name[0] == '/';
    std::string base = absolute ? std::string("/") : dir;
    std::string exact = absolute ? name : Join(dir, name);
    if (Exists(exact)) return exact;

    std::string current = base;
    std::size_t pos = absolute ? 1 : 0;
    while (pos <= name.size()) {
        std::size_t end = name.find('/', pos);
        if (end == std::string::npos) end = name.size();
        std::string component = name.substr(pos, end - pos);
        pos = end + 1;
        if (component.empty()) continue;
        std::string candidate = Join(current, component);
        if (component != "." && component != ".." && !Exists(candidate)) {
            std::string entry = MatchEntry(current, component);
            if (entry.empty()) return "";
            candidate = Join(current, entry);
        }
        current = candidate;
    }
    return current;
}

std::string FileLocator::JoinLoadPath(const std::string& name) const {
    if (name.empty() || name[0] == '\\' || name[0] == '/' || load_path_.empty()) return name;
    return load_path_ + "\\" + name;
}

std::string FileLocator::Locate(const std::string& dos_name) const {
    std::string host = DosToHostName(dos_name);
    std::string found = FindIgnoringCase("", host);
    if (found.empty() && !host.empty() && host[0] != '/' && !fallback_dir_.empty())
        found = FindIgnoringCase(fallback_dir_, host);
    return found;
}

bool FileLocator::OpenText(common::TextInput& in, const std::string& dos_name) const {
    std::string path = Locate(dos_name);
    std::error_code ec;
    if (path.empty() || fs::is_directory(fs::path(path), ec)) return false;
    return in.Open(path);
}

RawFile FileLocator::OpenRaw(const std::string& dos_name) const {
    std::string path = Locate(dos_name);
    std::error_code ec;
    if (path.empty() || fs::is_directory(fs::path(path), ec)) return nullptr;
    return RawFile(std::fopen(path.c_str(), "rb"));
}

}  // namespace world
