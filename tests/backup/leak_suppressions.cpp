// Leaks inside libraries we only call, reported by the leak checker of sanitizer builds: the HEVC encoder
// that libheif uses to make the HEIC fixtures keeps a block for ever, and GIO's shared-mime-info cache loses
// a few bytes when it reloads the database in a long-running process.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libx265.so\n"
         "leak:libgio-2.0.so\n";
}
