// A stand-in calculator library for the loader test: its entry, named by
// ZK_TEST_ENTRY, returns ZK_TEST_MARK so the test sees which copy it bound.
extern "C" __attribute__((visibility("default"))) int ZK_TEST_ENTRY(char*, char*, char*, char*) {
  return ZK_TEST_MARK;
}
