/* A DLL that the "imports" form of the runtime stand-in loads by name, as the runtime's DLL
   loads its own dependencies. */
__declspec(dllexport) int brivon_test_runtime_dependency(void) { return 1; }
