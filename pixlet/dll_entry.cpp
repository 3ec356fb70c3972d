// The DLL's entry routine while it has no runtime start-up: it accepts every notification
// and does nothing. The four exports need nothing from it.
extern "C" int __stdcall PixletDllEntry(void* module, unsigned long reason, void* reserved) {
    (void)module;
    (void)reason;
    (void)reserved;
    return 1;  // TRUE: DLL_PROCESS_ATTACH (1) succeeds; the others ignore the result
}
