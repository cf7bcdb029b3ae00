// Runs a program under ptrace and makes one of its system calls fail: the
// N-th write, fsync, close or read on a file below a watched directory, the
// N-th rename or link (the call that gives an output its name), or the N-th
// open of such a file; a write can also be cut
// short instead.  The program is the real one, built as it ships, so the
// test sees what a full disk, a failing device or a lost descriptor does to
// it, whatever buffering its output uses.  Every thread of the program is
// followed; the calls of all of them are counted together.
#pragma once

#if defined(__x86_64__) && defined(__linux__)
#define FAULT_INJECTION_SUPPORTED 1

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cli_util.h"

namespace testutil {

struct Fault {
    enum Kind { kNone, kWrite, kShortWrite, kFsync, kClose, kRead, kRename, kOpen };
    Kind kind = kNone;
    long nth = 0;    // which matching call, from 0
    int error = EIO; // the errno it gives
    // Calls on files whose names begin with this count (renames: any).
    std::string below;
};

struct FaultRun {
    RunResult result;
    bool injected = false;  // the N-th call came and failed
    bool untraceable = false;  // this system does not let the test trace its child
};

namespace detail {

inline std::string ReadChildString(pid_t pid, unsigned long long address) {
    std::string text;
    for (int i = 0; i < 512; ++i) {
        errno = 0;
        long word = ::ptrace(PTRACE_PEEKDATA, pid, address + 8ull * static_cast<unsigned>(i), nullptr);
        if (errno != 0) break;
        for (int b = 0; b < 8; ++b) {
            char c = static_cast<char>((static_cast<unsigned long>(word) >> (8 * b)) & 0xFF);
            if (c == '\0') return text;
            text.push_back(c);
        }
    }
    return text;
}

inline bool IsWrite(long nr) { return nr == SYS_write || nr == SYS_pwrite64 || nr == SYS_writev; }
inline bool IsRead(long nr) { return nr == SYS_read || nr == SYS_pread64 || nr == SYS_readv; }

}  // namespace detail

// Runs argv in cwd with `fault` injected.
inline FaultRun RunWithFault(const std::vector<std::string>& argv, const std::string& cwd,
                             const Fault& fault) {
    TempDir capture;
    const std::string out_name = capture / "stdout";
    const std::string err_name = capture / "stderr";
    pid_t pid = ::fork();
    if (pid == 0) {
        RedirectChild(out_name, err_name, cwd);
        // The leak checker cannot stop the world of a traced process.
        std::string asan = "detect_leaks=0";
        if (const char* old = std::getenv("ASAN_OPTIONS")) asan = std::string(old) + ":" + asan;
        ::setenv("ASAN_OPTIONS", asan.c_str(), 1);
        std::vector<char*> args = ChildArgs(argv);
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(125);
        ::raise(SIGSTOP);
        ::execv(args[0], args.data());
        ::_exit(127);
    }

    FaultRun run;
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return run;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 125) {
        run.untraceable = true;
        return run;
    }
    if (!WIFSTOPPED(status)) return run;
    ::ptrace(PTRACE_SETOPTIONS, pid, nullptr,
             PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL | PTRACE_O_TRACEEXEC | PTRACE_O_TRACECLONE);

    std::set<long> watched;  // descriptors of files below fault.below (all threads share them)
    long seen = 0;           // matching calls so far
    // What each thread's call now running needs at its exit.
    struct Thread {
        bool fail_exit = false;  // the call was skipped: give the error
        bool track_open = false; // it opens a watched file
        long closing = -1;       // it closes this watched descriptor
    };
    std::map<pid_t, Thread> threads;

    auto below = [&](const std::string& path) {
        std::string full = path;
        if (!full.empty() && full[0] != '/') full = (cwd.empty() ? std::string(".") : cwd) + "/" + full;
        return !fault.below.empty() && full.compare(0, fault.below.size(), fault.below) == 0;
    };

    ::ptrace(PTRACE_SYSCALL, pid, nullptr, 0);
    for (;;) {
        const pid_t tid = ::waitpid(-1, &status, __WALL);
        if (tid < 0) break;
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            threads.erase(tid);
            if (tid != pid) continue;
            if (WIFEXITED(status)) run.result.status = WEXITSTATUS(status);
            break;
        }
        if (!WIFSTOPPED(status)) continue;
        const int sig = WSTOPSIG(status);
        if (sig != (SIGTRAP | 0x80)) {
            // A new thread's first stop and the clone event go on untouched;
            // other signals are handed on.
            const bool pass = sig != SIGTRAP && sig != SIGSTOP;
            ::ptrace(PTRACE_SYSCALL, tid, nullptr, pass ? sig : 0);
            continue;
        }
        Thread& thread = threads[tid];
        bool& fail_exit = thread.fail_exit;
        bool& track_open = thread.track_open;
        long& closing = thread.closing;
        user_regs_struct regs{};
        ::ptrace(PTRACE_GETREGS, tid, nullptr, &regs);
        const long nr = static_cast<long>(regs.orig_rax);
        // A skipped call's exit also shows -ENOSYS: it is known by fail_exit.
        const bool entry = !fail_exit && static_cast<long>(regs.rax) == -ENOSYS;
        if (!entry) {
            if (fail_exit) {
                regs.rax = static_cast<unsigned long long>(-static_cast<long long>(fault.error));
                ::ptrace(PTRACE_SETREGS, tid, nullptr, &regs);
                fail_exit = false;
            } else if (track_open) {
                if (static_cast<long>(regs.rax) >= 0) watched.insert(static_cast<long>(regs.rax));
                track_open = false;
            } else if (closing >= 0) {
                watched.erase(closing);
                closing = -1;
            }
            ::ptrace(PTRACE_SYSCALL, tid, nullptr, 0);
            continue;
        }

        // Which calls this fault counts, and whether this is one.
        bool matches = false;
        std::string open_path;
        if (nr == SYS_open || nr == SYS_creat) open_path = detail::ReadChildString(tid, regs.rdi);
        if (nr == SYS_openat) open_path = detail::ReadChildString(tid, regs.rsi);
        const long fd = static_cast<long>(regs.rdi);
        const bool on_watched = watched.count(fd) != 0;
        switch (fault.kind) {
        case Fault::kWrite:
        case Fault::kShortWrite: matches = detail::IsWrite(nr) && on_watched; break;
        case Fault::kFsync: matches = (nr == SYS_fsync || nr == SYS_fdatasync) && on_watched; break;
        case Fault::kClose: matches = nr == SYS_close && on_watched; break;
        case Fault::kRead: matches = detail::IsRead(nr) && on_watched; break;
        case Fault::kRename:
            matches = nr == SYS_rename || nr == SYS_renameat || nr == SYS_renameat2 ||
                      nr == SYS_link || nr == SYS_linkat;
            break;
        case Fault::kOpen: matches = !open_path.empty() && below(open_path); break;
        case Fault::kNone: break;
        }
        if (matches && fault.kind == Fault::kShortWrite && (nr != SYS_write || regs.rdx < 2))
            matches = false;  // only plain writes of two bytes or more can come up short
        if (matches && seen++ == fault.nth) {
            run.injected = true;
            if (fault.kind == Fault::kShortWrite) {
                regs.rdx /= 2;
            } else {
                regs.orig_rax = static_cast<unsigned long long>(-1);
                fail_exit = true;
            }
            ::ptrace(PTRACE_SETREGS, tid, nullptr, &regs);
            ::ptrace(PTRACE_SYSCALL, tid, nullptr, 0);
            continue;
        }
        if (!open_path.empty() && below(open_path)) track_open = true;
        if (nr == SYS_close && on_watched) closing = fd;
        ::ptrace(PTRACE_SYSCALL, tid, nullptr, 0);
    }
    run.result.out = ReadFile(out_name);
    run.result.err = ReadFile(err_name);
    return run;
}

}  // namespace testutil

#endif
