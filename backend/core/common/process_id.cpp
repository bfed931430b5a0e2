#include "common/process_id.h"

// Boost's portable process id; std::filesystem instead of Boost.Filesystem keeps it header-only.
#define BOOST_PROCESS_USE_STD_FS 1
#include <boost/process/environment.hpp>

namespace zelvane::common {

std::int64_t CurrentProcessId() { return static_cast<std::int64_t>(boost::this_process::get_id()); }

}  // namespace zelvane::common
