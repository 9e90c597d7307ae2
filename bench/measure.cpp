// Runs a command and reports what it cost as one line on standard error:
//   measure: wall S user S sys S maxrss KB exit N
// With --sample-after S the command is stopped with SIGTERM after S seconds; its peak resident
// memory is taken from /proc just before (for programs that never end by themselves, such as the
// window left idle).
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

long PeakKb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

} // namespace

int main(int argc, char** argv)
{
    int first = 1;
    double sampleAfter = -1;
    if (argc > 2 && std::strcmp(argv[1], "--sample-after") == 0) {
        sampleAfter = std::atof(argv[2]);
        first = 3;
    }
    if (first >= argc) {
        std::fprintf(stderr, "usage: measure [--sample-after SECONDS] COMMAND [ARGS...]\n");
        return 2;
    }
    const auto begin = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[first], argv + first);
        std::perror("measure: exec");
        _exit(127);
    }
    long sampled = -1;
    if (sampleAfter >= 0) {
        std::this_thread::sleep_for(std::chrono::duration<double>(sampleAfter));
        sampled = PeakKb(pid);
        kill(pid, SIGTERM);
    }
    int status = 0;
    rusage usage {};
    wait4(pid, &status, 0, &usage);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    std::fprintf(stderr, "measure: wall %.3f user %.3f sys %.3f maxrss %ld exit %d\n", wall, seconds(usage.ru_utime),
                 seconds(usage.ru_stime), sampled >= 0 ? sampled : usage.ru_maxrss,
                 WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
