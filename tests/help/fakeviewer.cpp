// A stand-in for the help viewer: records its command line (one argument a line, then "--"),
// everything it reads on its standard input, and "<eof>" when that input is closed, into the
// file named by NIRTA_FAKE_VIEWER_LOG; its process id goes into that name + ".pid". With
// NIRTA_FAKE_VIEWER_EXIT set it exits at once with that code, as a viewer that cannot open
// its collection does.
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

int main(int argc, char **argv)
{
    const char *logPath = std::getenv("NIRTA_FAKE_VIEWER_LOG");
    if (!logPath)
        return 2;
    FILE *log = std::fopen(logPath, "a");
    if (!log)
        return 2;
    char pidPath[4096];
    std::snprintf(pidPath, sizeof pidPath, "%s.pid", logPath);
    if (FILE *pid = std::fopen(pidPath, "w")) {
        std::fprintf(pid, "%ld\n", long(::getpid()));
        std::fclose(pid);
    }
    for (int i = 1; i < argc; ++i)
        std::fprintf(log, "%s\n", argv[i]);
    std::fputs("--\n", log);
    std::fflush(log);
    if (const char *code = std::getenv("NIRTA_FAKE_VIEWER_EXIT")) {
        std::fputs("cannot open the collection\n", stderr);
        return std::atoi(code);
    }
    char buffer[256];
    for (;;) {
        const ssize_t n = ::read(0, buffer, sizeof buffer);
        if (n <= 0)
            break;
        std::fwrite(buffer, 1, size_t(n), log);
        std::fflush(log);
    }
    std::fputs("<eof>\n", log);
    std::fclose(log);
    return 0;
}
