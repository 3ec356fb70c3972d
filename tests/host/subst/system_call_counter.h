// Counts the system calls a piece of code makes, observed from outside: the code runs in a
// child process traced with ptrace, between two marker calls.
#pragma once

#include <functional>
#include <vector>

namespace subst_test {

// The system-call numbers that `body` made, in order, or {-1} when the child could not be
// traced. `body` runs in a forked child and must not report through the test framework.
std::vector<long> SystemCallsOf(const std::function<void()>& body);

}  // namespace subst_test
