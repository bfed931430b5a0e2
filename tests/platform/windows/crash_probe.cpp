// Dies the way the backend could, after installing the backend's crash reporter: "fault" reads
// through a null pointer, "call" calls through one, "overflow" recurses until the stack is gone,
// "abort" calls abort(). Usage: crash_probe fault|call|overflow|abort <report dir> <log file>.

#include <cstdlib>
#include <iostream>
#include <string>

#include "platform/crash_signals.h"

volatile int g_bottom = -1;  // never reached; the compiler cannot know

// Each call holds a page of its own, so the stack runs out quickly.
int Recurse(int depth) {
  if (depth == g_bottom) return 0;
  volatile char page[4096];
  page[0] = static_cast<char>(depth);
  return Recurse(depth + 1) + page[0];
}

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: crash_probe fault|call|overflow|abort <report dir> <log file>\n";
    return 2;
  }
  zelvane::platform::InstallFatalSignalReporter(argv[2], argv[3], "9.9.9-probe");
  const std::string kind = argv[1];
  if (kind == "abort") std::abort();
  if (kind == "overflow") return Recurse(1);
  if (kind == "call") {
    int (*volatile nothing)() = nullptr;
    return nothing();
  }
  volatile int* nowhere = nullptr;
  return *nowhere;
}
