#include "platform/no_core_dumps.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quenlar::platform {
namespace {

// In a child of its own, so that the test process keeps its limits: after the
// call the core-file limit is 0, soft and hard, and the process is not dumpable.
TEST(NoCoreDumps, LimitIsZeroAndTheProcessNotDumpable) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const rlimit some{4096, RLIM_INFINITY};
    ::setrlimit(RLIMIT_CORE, &some);
    if (::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 1) ::_exit(10);
    forbid_core_dumps();
    rlimit limit{};
    if (::getrlimit(RLIMIT_CORE, &limit) != 0) ::_exit(11);
    if (limit.rlim_cur != 0) ::_exit(12);
    if (limit.rlim_max != 0) ::_exit(13);
    if (::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0) ::_exit(14);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10 dumpable before, 11 no limit, 12 soft limit, "
                                       "13 hard limit, 14 still dumpable";
}

}  // namespace
}  // namespace quenlar::platform
