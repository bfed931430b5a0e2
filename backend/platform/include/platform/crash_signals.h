#pragma once

#include <filesystem>
#include <string_view>

namespace zelvane::platform {

// Writes a best-effort crash report when the process dies of a fatal signal (a segmentation fault,
// an abort): a report file panic_YYYYMMDD_HHMMSS.log in `report_dir` with the signal and the raw
// stack, and one JSON line in `log_file` (when not empty). Everything the handler needs is prepared
// here, so the handler itself only uses async-signal-safe calls. The signal then takes its default
// course. Call once, after the crash reporter is set up.
void InstallFatalSignalReporter(const std::filesystem::path& report_dir, const std::filesystem::path& log_file,
                                std::string_view version);

}  // namespace zelvane::platform
