// The job the station tool runs in, apart so that a test can read it.
#pragma once

#include <windows.h>

namespace quenlar::win32 {

// The most processes the station tool and what it starts may run at once.
constexpr DWORD kToolProcessLimit = 8;

// The limits the job is given: the tool and all it started end when its last
// handle is closed; at most kToolProcessLimit processes at once.
JOBOBJECT_EXTENDED_LIMIT_INFORMATION tool_job_limits();

// A new job that ends the tool and all it started when its last handle is
// closed, and that keeps a tool starting processes without end from filling
// the machine. Null when it cannot be made so; the caller closes it.
HANDLE new_tool_job();

}  // namespace quenlar::win32
