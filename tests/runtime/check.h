// A minimal test harness for the Windows test programs of the runtime: named test functions,
// checks that report file and line, and a non-zero exit status when any check failed.
#pragma once

#include <cstdio>
#include <cstring>

namespace check {

inline int& Failures() {
    static int failures;
    return failures;
}

inline void Fail(const char* file, int line, const char* what) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
    ++Failures();
}

struct Test {
    const char* name;
    void (*run)();
};

// Runs the named test, or every test when `only` is null; returns the process exit status.
inline int Run(const Test* tests, size_t count, const char* only) {
    size_t ran = 0;
    for (size_t i = 0; i < count; ++i) {
        if (only && std::strcmp(only, tests[i].name) != 0) continue;
        const int before = Failures();
        tests[i].run();
        std::printf("%s %s\n", Failures() == before ? "[ pass ]" : "[ FAIL ]", tests[i].name);
        ++ran;
    }
    if (!ran) {
        std::fprintf(stderr, "no test named %s\n", only ? only : "(none)");
        return 2;
    }
    return Failures() ? 1 : 0;
}

}  // namespace check

#define CHECK(cond) \
    do { \
        if (!(cond)) check::Fail(__FILE__, __LINE__, #cond); \
    } while (0)
#define CHECK_EQ(a, b) \
    do { \
        const auto check_a_ = (a); \
        const auto check_b_ = (b); \
        if (!(check_a_ == check_b_)) { \
            char check_text_[160]; \
            std::snprintf(check_text_, sizeof check_text_, "%s == %s (%lld vs %lld)", #a, #b, \
                          static_cast<long long>(check_a_), static_cast<long long>(check_b_)); \
            check::Fail(__FILE__, __LINE__, check_text_); \
        } \
    } while (0)
#define CHECK_STREQ(a, b) \
    do { \
        const char* check_a_ = (a); \
        const char* check_b_ = (b); \
        if (!check_a_ || !check_b_ || std::strcmp(check_a_, check_b_) != 0) { \
            char check_text_[400]; \
            std::snprintf(check_text_, sizeof check_text_, "%s == %s (\"%s\" vs \"%s\")", #a, #b, \
                          check_a_ ? check_a_ : "(null)", check_b_ ? check_b_ : "(null)"); \
            check::Fail(__FILE__, __LINE__, check_text_); \
        } \
    } while (0)
