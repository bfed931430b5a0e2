// Dies the way the backend could, after installing the backend's crash reporter: "fault" reads
// through a null pointer, "abort" calls abort(). Usage: crash_probe fault|abort <report dir> <log>.

#include <cstdlib>
#include <iostream>
#include <string>

#include "platform/crash_signals.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: crash_probe fault|abort <report dir> <log file>\n";
    return 2;
  }
  zelvane::platform::InstallFatalSignalReporter(argv[2], argv[3], "9.9.9-probe");
  if (std::string(argv[1]) == "abort") std::abort();
  volatile int* nowhere = nullptr;
  return *nowhere;
}
