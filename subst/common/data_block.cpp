/* The data block of subst-linux and subst-dos and the two operations on its last-error word. */
#include "common/subst.h"

namespace subst {
namespace {

/* The block is followed by zero words of its own, so that a caller walking past its end (the
 * 16-bit environment view does) reads zeros whatever the linker places next. */
struct BlockImage {
    DataBlock block;
    uint32_t after[4];
};

BlockImage gImage = {{{'t', 'u', 'm', 'b', 'l', 'e', 'w', 'h', 'i', 's', 't', 'l', 'e'},
                      {0, 0, 0, 0},
                      {0x0D, 0x0A, 0x24},
                      0,
                      0},
                     {0, 0, 0, 0}};

}  // namespace

char* IdentityString() { return gImage.block.identity; }

uint32_t LoadLastError() { return gImage.block.lastError; }

void StoreLastError(uint32_t code) { gImage.block.lastError = code; }

}  // namespace subst
