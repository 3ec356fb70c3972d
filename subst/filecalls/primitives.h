/* The six handle-level primitives that each back end (subst/linux, subst/dos) defines and
 * exports, and on which the file calls run. The file calls call these directly, never
 * through the export table.
 *
 * Contract, for every back end:
 *   - failure is always -1 (HFILE_ERROR); what a failing primitive stores with
 *     subst::StoreLastError is the back end's own (a missing file stores 2 on both):
 *       subst/linux: each failed system call stores the system's error number (13 for a
 *         refused permission, say); a refused open mode or origin stores nothing;
 *       subst/dos: only _lopen stores, and always 2, whatever DOS reported; a refused open
 *         mode stores nothing, nor does any other primitive (_lcreat included);
 *   - _lopen never creates a file; open mode 0 read, 1 write, 2 read-write;
 *   - _lcreat creates a missing file or empties an existing one; attribute 0, 1 or 2;
 *   - _lread/_lwrite return the byte count (0 at end of file), _lclose returns 0;
 *   - _llseek returns the new position from the start of the file (origin 0, 1, 2).
 * A handle is the platform's own descriptor or DOS handle; 0 is a valid handle.
 *
 * A back end includes this as "filecalls/primitives.h" (subst/ on the include path). */
#pragma once

#include <stdint.h>

#include "common/subst.h"

SUBST_API int32_t SUBST_CALL _lopen(const char* lpPathName, int32_t iReadWrite);
SUBST_API int32_t SUBST_CALL _lcreat(const char* lpPathName, int32_t iAttribute);
SUBST_API int32_t SUBST_CALL _llseek(int32_t hFile, int32_t lOffset, int32_t iOrigin);
SUBST_API uint32_t SUBST_CALL _lread(int32_t hFile, void* lpBuffer, uint32_t uBytes);
SUBST_API uint32_t SUBST_CALL _lwrite(int32_t hFile, const void* lpBuffer, uint32_t uBytes);
SUBST_API int32_t SUBST_CALL _lclose(int32_t hFile);
