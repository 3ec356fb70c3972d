// dos_services: how many DOS-extender services a second the stand-in performs, each raised by
// `int 10h` (function 02h, set the cursor: a service that does nothing else, so the figure is
// the price of the trap: the fault's delivery, the decoding, and the return to the caller).
//
//   dos_services [--services N] [--rounds R]
//
// Prints "services<TAB>per second<TAB>microseconds each" for the best of R rounds of N
// services (default 5 rounds of 200,000). Exit status 1 when a service was not performed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pxhost/dos_extender.h"

namespace {

uint32_t SetCursor(uint32_t row, uint32_t column) {
    uint32_t eax = 0x0200, ebx = 0, edx = row << 8 | column;
    __asm__ volatile("int $0x10" : "+a"(eax), "+b"(ebx), "+d"(edx) : : "memory", "cc");
    return eax;
}

}  // namespace

int main(int argc, char** argv) {
    long services = 200000, rounds = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--services") == 0) services = std::atol(argv[i + 1]);
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atol(argv[i + 1]);
    }
    if (services < 1 || rounds < 1) {
        std::fprintf(stderr, "usage: dos_services [--services N] [--rounds R]\n");
        return 2;
    }
    pxhost::DosExtender& extender = pxhost::DosExtender::Instance();
    double best = 0;
    for (long round = 0; round < rounds; ++round) {
        extender.ClearCalls();
        const auto start = std::chrono::steady_clock::now();
        for (long i = 0; i < services; ++i) SetCursor(uint32_t(i % 25), uint32_t(i % 80));
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        const long performed = long(extender.Calls().size() + extender.DroppedCalls());
        const long last = services - 1;
        if (performed != services || extender.CursorRow() != last % 25 ||
            extender.CursorColumn() != last % 80) {
            std::fprintf(stderr, "dos_services: %ld of %ld services performed\n", performed,
                         services);
            return 1;
        }
        if (round == 0 || took.count() < best) best = took.count();
    }
    std::printf("services\t%.0f\t%.3f\n", double(services) / best, best / double(services) * 1e6);
    return 0;
}
