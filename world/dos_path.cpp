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

std::string Lower(const std::string& name) {
    std::string lower = name;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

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
        listing = listings_.emplace(dir, std::unordered_map<std::string, std::string>()).first;
        std::error_code ec;
        fs::directory_iterator it(dir.empty() ? fs::path(".") : fs::path(dir), ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            std::string entry = it->path().filename().string();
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
    return load_path_ + "\\" + name;
}

std::string FileLocator::Locate(const std::string& dos_name) const {
    std::string host = DosToHostName(dos_name);
    std::string found = FindIgnoringCase("", host, &index_);
    if (found.empty() && !host.empty() && host[0] != '/' && !fallback_dir_.empty())
        found = FindIgnoringCase(fallback_dir_, host, &index_);
    return found;
}

bool FileLocator::OpenText(common::TextInput& in, const std::string& dos_name) const {
    std::string path = Locate(dos_name);
    if (!IsRegularFile(path)) return false;
    return in.Open(path);
}

RawFile FileLocator::OpenRaw(const std::string& dos_name) const {
    std::string path = Locate(dos_name);
    if (!IsRegularFile(path)) return nullptr;
    return RawFile(std::fopen(path.c_str(), "rb"));
}

}  // namespace world
