/* The Linux i386 system calls that subst-linux makes: the only interrupt code of the library.
 * Call number in EAX, arguments in EBX, ECX, EDX, int 0x80, result in EAX. Each wrapper
 * returns the raw result: a count, descriptor or position, or the negated error number. */
#pragma once

#include <stdint.h>

namespace sys {

constexpr uint32_t kRead = 3;
constexpr uint32_t kWrite = 4;
constexpr uint32_t kOpen = 5;
constexpr uint32_t kClose = 6;
constexpr uint32_t kCreat = 8;
constexpr uint32_t kLseek = 19;

static inline int32_t Call1(uint32_t number, uint32_t a) {
    int32_t result;
    __asm__ volatile("int $0x80" : "=a"(result) : "0"(number), "b"(a) : "memory");
    return result;
}

static inline int32_t Call2(uint32_t number, uint32_t a, uint32_t b) {
    int32_t result;
    __asm__ volatile("int $0x80" : "=a"(result) : "0"(number), "b"(a), "c"(b) : "memory");
    return result;
}

static inline int32_t Call3(uint32_t number, uint32_t a, uint32_t b, uint32_t c) {
    int32_t result;
    __asm__ volatile("int $0x80" : "=a"(result) : "0"(number), "b"(a), "c"(b), "d"(c) : "memory");
    return result;
}

static inline int32_t Open(const char* path, uint32_t flags, uint32_t mode) {
    return Call3(kOpen, reinterpret_cast<uintptr_t>(path), flags, mode);
}
static inline int32_t Creat(const char* path, uint32_t mode) {
    return Call2(kCreat, reinterpret_cast<uintptr_t>(path), mode);
}
static inline int32_t Lseek(int32_t fd, int32_t offset, uint32_t whence) {
    return Call3(kLseek, static_cast<uint32_t>(fd), static_cast<uint32_t>(offset), whence);
}
static inline int32_t Read(int32_t fd, void* buffer, uint32_t count) {
    return Call3(kRead, static_cast<uint32_t>(fd), reinterpret_cast<uintptr_t>(buffer), count);
}
static inline int32_t Write(int32_t fd, const void* buffer, uint32_t count) {
    return Call3(kWrite, static_cast<uint32_t>(fd), reinterpret_cast<uintptr_t>(buffer), count);
}
static inline int32_t Close(int32_t fd) { return Call1(kClose, static_cast<uint32_t>(fd)); }

}  // namespace sys
