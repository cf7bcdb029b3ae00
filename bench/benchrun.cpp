// benchrun: runs a command several times and reports its fastest run.
//
//   benchrun [-f] RUNS DIRECTORY COMMAND [ARGUMENTS...]
//
// Runs the command RUNS times in DIRECTORY, its output thrown away, and
// prints "SECONDS PEAK_KB STATUS CPU_SECONDS": the shortest wall-clock time,
// the largest peak resident memory of any run, the exit status of the last
// and the shortest processor time (user and system), which a machine busy
// with other work disturbs less than the wall clock.
//
// With -f each run starts in a fresh empty directory of its own,
// DIRECTORY/fresh1, fresh2 and so on, so that every run makes its output
// files anew instead of replacing those of the run before; its arguments
// then name the inputs from there (../in.scn).  The directories stay: a
// file system that has just freed many files is slower to make new ones
// for a while, which would be measured instead.
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    const bool fresh = argc > 1 && std::string(argv[1]) == "-f";
    if (fresh) {
        --argc;
        ++argv;
    }
    if (argc < 4) {
        std::fputs("usage: benchrun [-f] RUNS DIRECTORY COMMAND [ARGUMENTS...]\n", stderr);
        return 2;
    }
    std::filesystem::path where = argv[2];
    const int runs = std::atoi(argv[1]);
    double best = 0;
    double best_cpu = 0;
    long peak = 0;
    int status = 0;
    for (int i = 0; i < (runs > 0 ? runs : 1); ++i) {
        if (fresh) {
            where = std::filesystem::path(argv[2]) / ("fresh" + std::to_string(i + 1));
            std::error_code ec;
            std::filesystem::remove_all(where, ec);
            std::filesystem::create_directory(where, ec);
        }
        const auto start = std::chrono::steady_clock::now();
        const pid_t child = fork();
        if (child < 0) {
            std::perror("benchrun: fork");
            return 2;
        }
        if (child == 0) {
            if (chdir(where.c_str()) != 0) _exit(127);
            const int null = open("/dev/null", O_WRONLY);
            if (null >= 0) {
                dup2(null, 1);
                dup2(null, 2);
            }
            execvp(argv[3], argv + 3);
            _exit(127);
        }
        int wstatus = 0;
        rusage usage{};
        if (wait4(child, &wstatus, 0, &usage) < 0) {
            std::perror("benchrun: wait");
            return 2;
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (i == 0 || seconds < best) best = seconds;
        const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        if (i == 0 || cpu < best_cpu) best_cpu = cpu;
        if (usage.ru_maxrss > peak) peak = usage.ru_maxrss;
        status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    }
    std::printf("%.4f %ld %d %.4f\n", best, peak, status, best_cpu);
    return 0;
}
