// The harness of the Windows test programs (the DLL under Wine, the runtime's tests): one
// tally of checks and failures, a failure printed with its case, file and line, named tests
// run one by one, and a non-zero exit status when any check failed. Plain C++, no framework:
// the programs run under Wine and start child processes of their own.
#ifndef PIXLET_TESTS_SUPPORT_CHECK_HARNESS_H
#define PIXLET_TESTS_SUPPORT_CHECK_HARNESS_H

#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

namespace pixtest {

struct Tally {
    int checks = 0;
    int failures = 0;
    const char* caseName = "";  // printed with each failure
};

inline Tally& TheTally() {
    static Tally tally;
    return tally;
}

// Records one check; when `ok` is false prints the failure. Returns `ok`.
inline bool VCheck(bool ok, const char* file, int line, const char* format, va_list args) {
    Tally& tally = TheTally();
    ++tally.checks;
    if (ok) return true;
    ++tally.failures;
    printf("FAIL %s (%s:%d): ", tally.caseName, file, line);
    vprintf(format, args);
    printf("\n");
    fflush(stdout);
    return false;
}

inline bool Check(bool ok, const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
inline bool Check(bool ok, const char* file, int line, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const bool result = VCheck(ok, file, line, format, args);
    va_end(args);
    return result;
}

struct NamedTest {
    const char* name;
    void (*run)();
};

// Runs the named test, or every test when `only` is null; returns the process exit status.
inline int RunTests(const NamedTest* tests, size_t count, const char* only) {
    size_t ran = 0;
    for (size_t i = 0; i < count; ++i) {
        if (only && strcmp(only, tests[i].name) != 0) continue;
        const int before = TheTally().failures;
        TheTally().caseName = tests[i].name;
        tests[i].run();
        printf("%s %s\n", TheTally().failures == before ? "[ pass ]" : "[ FAIL ]", tests[i].name);
        ++ran;
    }
    if (!ran) {
        fprintf(stderr, "no test named %s\n", only ? only : "(none)");
        return 2;
    }
    return TheTally().failures ? 1 : 0;
}

}  // namespace pixtest

#define CHECK(cond) pixtest::Check((cond), __FILE__, __LINE__, "%s", #cond)
#define CHECK_EQ(a, b)                                                                          \
  do {                                                                                          \
    const auto check_a_ = (a);                                                                  \
    const auto check_b_ = (b);                                                                  \
    pixtest::Check(check_a_ == check_b_, __FILE__, __LINE__, "%s == %s (%lld vs %lld)", #a, #b, \
                   static_cast<long long>(check_a_), static_cast<long long>(check_b_));         \
  } while (0)
#define CHECK_STREQ(a, b)                                                                     \
  do {                                                                                        \
    const char* check_a_ = (a);                                                               \
    const char* check_b_ = (b);                                                               \
    pixtest::Check(check_a_&& check_b_&& strcmp(check_a_, check_b_) == 0, __FILE__, __LINE__, \
                   "%s == %s (\"%s\" vs \"%s\")", #a, #b, check_a_ ? check_a_ : "(null)",     \
                   check_b_ ? check_b_ : "(null)");                                           \
  } while (0)

#endif  // PIXLET_TESTS_SUPPORT_CHECK_HARNESS_H
