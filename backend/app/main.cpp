#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "app/entry.h"
#include "common/logger.h"
#include "common/panic_logger.h"
#include "platform/service_control.h"

namespace {

// An exception that escapes any thread ends up here: report it, then end with exit code 1.
[[noreturn]] void ReportCrashAndExit() {
  zelvane::common::LogPanic(zelvane::common::Logger::Default(),
                            zelvane::common::DescribeException(std::current_exception()));
  std::_Exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  std::set_terminate(ReportCrashAndExit);
  try {
    const std::vector<std::string> args(argv, argv + argc);
    auto service = zelvane::platform::NewServiceControl();
    return zelvane::app::RunEntry(args, *service);
  } catch (...) {
    ReportCrashAndExit();
  }
}
