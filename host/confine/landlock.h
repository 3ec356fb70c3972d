// The records and rights of the Landlock interface, declared here by ABI version: the system's
// <linux/landlock.h> may be older than the kernel that runs the host.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pxhost {
namespace landlock {

// landlock_create_ruleset's argument; the kernel reads as many bytes as the ABI defines.
struct RulesetAttr {
    uint64_t handledAccessFs;
    uint64_t handledAccessNet;  // ABI 4
    uint64_t scoped;            // ABI 6
};
static_assert(sizeof(RulesetAttr) == 24, "three 64-bit masks");
static_assert(offsetof(RulesetAttr, handledAccessNet) == 8, "after the file mask");
static_assert(offsetof(RulesetAttr, scoped) == 16, "after the network mask");

// landlock_add_rule's argument for LANDLOCK_RULE_PATH_BENEATH; packed, as the kernel has it.
struct __attribute__((packed)) PathBeneathAttr {
    uint64_t allowedAccess;
    int32_t parentFd;
};
static_assert(sizeof(PathBeneathAttr) == 12, "packed: a mask and a descriptor");

constexpr uint32_t kCreateRulesetVersion = 1u << 0;
constexpr int kRulePathBeneath = 1;

// File-system rights.
constexpr uint64_t kExecute = 1ull << 0;
constexpr uint64_t kWriteFile = 1ull << 1;
constexpr uint64_t kReadFile = 1ull << 2;
constexpr uint64_t kReadDir = 1ull << 3;
constexpr uint64_t kRemoveDir = 1ull << 4;
constexpr uint64_t kRemoveFile = 1ull << 5;
constexpr uint64_t kMakeChar = 1ull << 6;
constexpr uint64_t kMakeDir = 1ull << 7;
constexpr uint64_t kMakeReg = 1ull << 8;
constexpr uint64_t kMakeSock = 1ull << 9;
constexpr uint64_t kMakeFifo = 1ull << 10;
constexpr uint64_t kMakeBlock = 1ull << 11;
constexpr uint64_t kMakeSym = 1ull << 12;
constexpr uint64_t kRefer = 1ull << 13;     // ABI 2
constexpr uint64_t kTruncate = 1ull << 14;  // ABI 3
constexpr uint64_t kIoctlDev = 1ull << 15;  // ABI 5

// Network rights (ABI 4) and scopes (ABI 6).
constexpr uint64_t kBindTcp = 1ull << 0;
constexpr uint64_t kConnectTcp = 1ull << 1;
constexpr uint64_t kScopeAbstractUnixSocket = 1ull << 0;
constexpr uint64_t kScopeSignal = 1ull << 1;

// Every file-system right that ABI `abi` knows: all of them are handled, so whatever no rule
// grants is refused.
constexpr uint64_t FileRights(int abi) {
    return ((kMakeSym << 1) - 1) | (abi >= 2 ? kRefer : 0) | (abi >= 3 ? kTruncate : 0) |
           (abi >= 5 ? kIoctlDev : 0);
}

// The bytes of RulesetAttr that ABI `abi` reads.
constexpr std::size_t RulesetAttrSize(int abi) {
    return abi >= 6   ? sizeof(RulesetAttr)
           : abi >= 4 ? offsetof(RulesetAttr, scoped)
                      : offsetof(RulesetAttr, handledAccessNet);
}

}  // namespace landlock
}  // namespace pxhost
