// The base of the codec's unit tests: each test starts and ends with an empty in-memory
// kernel (no files, no faults, no blocks) and every option off.
#pragma once

#include <gtest/gtest.h>

#include "bmp_fixture.h"

namespace fixture {

class CodecTest : public ::testing::Test {
protected:
    void SetUp() override { Clear(); }
    void TearDown() override { Clear(); }

private:
    static void Clear() {
        SetOptions(pixtest::Options());
        memkernel::Reset();
    }
};

}  // namespace fixture
