// Leak checking for the widget tests: fontconfig, which Qt loads to render text, keeps its
// configuration in blocks it never frees; they are not the library's and are not reported.
// Only this test binary carries the suppression (the sanitizer runtime looks the hook up by
// name, so it must stay visible).
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
