#pragma once

namespace zelvane::platform::windows {

// Tells every started resume watcher that the machine woke from sleep. The service control
// handler calls it on the service manager's PBT_APMRESUMEAUTOMATIC power event, on its thread.
void NotifySystemResumed();

}  // namespace zelvane::platform::windows
