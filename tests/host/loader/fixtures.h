// Paths of the PE32 fixtures, and small helpers shared by the loader tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pxhost/pe_loader.h"

namespace fixtures {

std::string Path(const std::string& dll);  // a fixture DLL from tests/pe
std::vector<uint8_t> ReadFile(const std::string& path);
// Writes bytes to a file in the program's scratch folder and returns its path.
std::string WriteScratch(const std::string& name, const std::vector<uint8_t>& bytes);

// Loads a fixture and fails the calling test when that does not work.
std::unique_ptr<pxhost::Module> Load(const std::string& dll,
                                     const pxhost::LoadOptions& options = {});

}  // namespace fixtures
