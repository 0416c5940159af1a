// Test programs that start Qt: fontconfig keeps a cache of its own that
// LeakSanitizer reports at exit; it is not ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
