// Helpers for tests that run the programs: a scratch directory, whole-file
// reads and writes, and running a command with its output captured.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace testutil {

inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void WriteFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

inline std::string DataFile(const std::string& name) {
    return std::string(TEST_DATA_DIR) + "/" + name;
}

// A fresh directory, removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "scnworld-XXXXXX").string();
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (!::mkdtemp(name.data())) std::abort();
        path_ = name.data();
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }
    // The names of the entries of the directory, sorted.
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path_))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::filesystem::path path_;
};

struct RunResult {
    int status = -1;  // exit status, or -1 when the program did not exit normally
    std::string out;  // standard output
    std::string err;  // standard error
};

// In a forked child: standard output and standard error go to the two
// files, standard input comes from /dev/null, and the working directory
// becomes `cwd` (unchanged when empty).  The child ends with 126 when any of
// it fails.
inline void RedirectChild(const std::string& out_name, const std::string& err_name,
                          const std::string& cwd) {
    int out = ::open(out_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open(err_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in = ::open("/dev/null", O_RDONLY);
    if (out < 0 || err < 0 || in < 0) ::_exit(126);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::dup2(in, 0);
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
}

// argv as execv takes it, ending with a null pointer.
inline std::vector<char*> ChildArgs(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    return args;
}

// Runs argv[0] with the given arguments in directory `cwd` (the current one
// when empty) and captures its standard output and standard error.
inline RunResult Run(const std::vector<std::string>& argv, const std::string& cwd = "") {
    TempDir capture;
    std::string out_name = capture / "stdout";
    std::string err_name = capture / "stderr";
    pid_t pid = ::fork();
    if (pid == 0) {
        RedirectChild(out_name, err_name, cwd);
        std::vector<char*> args = ChildArgs(argv);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    RunResult result;
    int wstatus = 0;
    if (pid > 0 && ::waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus))
        result.status = WEXITSTATUS(wstatus);
    result.out = ReadFile(out_name);
    result.err = ReadFile(err_name);
    return result;
}

// Run() with the size of files the program writes limited to `bytes`.
inline RunResult RunWithFileSizeLimit(const std::vector<std::string>& argv, const std::string& cwd,
                                      rlim_t bytes) {
    struct rlimit old {};
    ::getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit limited = old;
    limited.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limited);
    RunResult result = Run(argv, cwd);
    ::setrlimit(RLIMIT_FSIZE, &old);
    return result;
}

}  // namespace testutil
