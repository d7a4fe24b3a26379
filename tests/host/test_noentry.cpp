// test_noentry.cpp -- a shared library that is no module: it lacks ZYM_Load.
extern "C" int not_a_module_entry(void) { return 0; }
