// A library that loads but exports no class factory.
extern "C" __attribute__((visibility("default"))) int velmoraTestNothing() { return 0; }
