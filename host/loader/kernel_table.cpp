// The substitutes' export list gives the argument bytes of every undecorated kernel name.
#include "pxhost/tracer.h"

namespace pxhost {

void SetKernelArgumentBytes(Tracer& tracer) {
#define SUBST_EXPORT(name, argBytes, inNull) tracer.SetArgumentBytes(#name, argBytes);
#include "export_list.h"
#undef SUBST_EXPORT
}

}  // namespace pxhost
