// The kernel-library names pixlet.dll imports, taken from the lists its declarations come
// from (pixlet/kernel_calls.h, pixlet/runtime/kernel_calls.h).
#pragma once

#include <set>
#include <string>

namespace kernel_imports {

// The codec's six calls: all that the four exports may make.
inline const std::set<std::string>& CodecCalls() {
    static const std::set<std::string> names = {
#define PIXLET_KERNEL_CALL(result, name, parameters) #name,
#include "kernel_calls.h"
#undef PIXLET_KERNEL_CALL
    };
    return names;
}

// Every name pixlet.dll imports: the codec's calls and its runtime's, each once.
inline const std::set<std::string>& PixletImports() {
    static const std::set<std::string> names = [] {
        std::set<std::string> all = CodecCalls();
        all.insert({
#define RUNTIME_KERNEL_CALL(result, name, parameters) #name,
#define RUNTIME_CODEC_CALL(name) #name,
#include "runtime/kernel_calls.h"
#undef RUNTIME_KERNEL_CALL
#undef RUNTIME_CODEC_CALL
        });
        return all;
    }();
    return names;
}

}  // namespace kernel_imports
