// The loader library's whole interface for mapping and calling PE32 DLLs: the module and its
// load options, the inspection of a file, and the stack-checked call helper. Each has a header
// of its own; this one includes the three.
#pragma once

#include "pxhost/call.h"
#include "pxhost/inspect.h"
#include "pxhost/module.h"
