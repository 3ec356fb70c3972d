// Executable stubs that the import address table points at: a trace stub records each call
// of a bound import and checks the stack; a trap stub stops the process naming an unbound one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pxhost {

class Tracer;

// What one stub knows.
struct ThunkInfo {
    uint32_t target = 0;
    Tracer* tracer = nullptr;
    std::string name;   // the import's name, or "#ordinal"
    std::string label;  // "module!name", for the trap's message
    int expectedBytes = -1;
};

class ThunkPool {
public:
    ThunkPool() = default;
    ~ThunkPool();
    ThunkPool(const ThunkPool&) = delete;
    ThunkPool& operator=(const ThunkPool&) = delete;

    // Adds a stub; its address is known after Seal.
    std::size_t AddTrace(std::unique_ptr<ThunkInfo> info);
    std::size_t AddTrap(std::unique_ptr<ThunkInfo> info);
    // Writes every stub into executable memory. False with a message when mapping fails.
    bool Seal(std::string& error);
    uint32_t Address(std::size_t index) const;

private:
    struct Stub {
        std::unique_ptr<ThunkInfo> info;
        bool trap;
    };
    std::vector<Stub> stubs_;
    uint8_t* code_ = nullptr;
    std::size_t codeSize_ = 0;
};

}  // namespace pxhost
