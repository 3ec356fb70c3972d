/* subst-null's data block: the identity string and its four zero bytes. The library stores
 * no error code, so it has no last-error word. */
#include "common/subst.h"

namespace subst {
namespace {

/* Zero words after the block, so that a walk past its end reads zeros. */
struct BlockImage {
    NullDataBlock block;
    uint8_t after[15];
};

BlockImage gImage = {
    {{'t', 'u', 'm', 'b', 'l', 'e', 'w', 'h', 'i', 's', 't', 'l', 'e'}, {0, 0, 0, 0}}, {0}};

}  // namespace

char* IdentityString() { return gImage.block.identity; }

}  // namespace subst
