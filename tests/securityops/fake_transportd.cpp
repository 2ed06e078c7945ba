// Stands in for the transport daemon in service-control tests. Each start appends its pid
// to "<own path>.starts"; SIGTERM makes it write its pid to "<own path>.terminated" and
// end. It ends by itself after two minutes, so that a failed test leaves nothing running.
#include <climits>
#include <csignal>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {
volatile sig_atomic_t terminated = 0;
void onTerminate(int) { terminated = 1; }
}

int main()
{
    char buffer[PATH_MAX + 1];
    const ssize_t n = readlink("/proc/self/exe", buffer, PATH_MAX);
    if (n <= 0)
        return 1;
    const std::string self(buffer, size_t(n));
    struct sigaction action {};
    action.sa_handler = onTerminate;
    sigaction(SIGTERM, &action, nullptr);
    {
        std::ofstream starts(self + ".starts", std::ios::app);
        starts << getpid() << "\n";
    }
    for (int i = 0; i < 12000 && !terminated; ++i)
        usleep(10000);
    if (terminated) {
        std::ofstream marker(self + ".terminated");
        marker << getpid() << "\n";
    }
    return 0;
}
