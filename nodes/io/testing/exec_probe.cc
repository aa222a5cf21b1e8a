// A small program the tests of the program execution node start:
//   exec_probe OUT EXIT SLEEP_MS [ARG...]
// writes its working folder and then each ARG, one a line, into OUT, sleeps SLEEP_MS, and
// exits with EXIT. SIGTERM writes "TERM" into OUT.term and ends with 143.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {
std::string gTermFile;
void OnTerm(int) {
  if (FILE* f = std::fopen(gTermFile.c_str(), "w")) {
    std::fputs("TERM", f);
    std::fclose(f);
  }
  _exit(143);
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 100;
  gTermFile = std::string(argv[1]) + ".term";
  signal(SIGTERM, OnTerm);
  if (FILE* f = std::fopen(argv[1], "w")) {
    char cwd[4096] = {0};
    if (getcwd(cwd, sizeof cwd)) std::fputs(cwd, f);
    std::fputc('\n', f);
    for (int i = 4; i < argc; ++i) {
      std::fputs(argv[i], f);
      std::fputc('\n', f);
    }
    std::fclose(f);
  }
  const long ms = std::strtol(argv[3], nullptr, 10);
  if (ms > 0) usleep(static_cast<useconds_t>(ms) * 1000);
  return std::atoi(argv[2]);
}
