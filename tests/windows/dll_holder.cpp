// A host that keeps a DLL loaded, as a running program keeps sorvik.dll while setup runs: loads
// the DLL its argument names, says "loaded" on stdout and holds it until its standard input ends,
// a minute at most.
#include <windows.h>

#include <cstdio>

namespace {

constexpr DWORD kLongestHold = 60000;

DWORD WINAPI ReadToEnd(void*) {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    char buffer[64];
    DWORD got = 0;
    while (ReadFile(input, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: dll_holder DLL\n", stderr);
        return 2;
    }
    const HMODULE module = LoadLibraryA(argv[1]);
    if (module == nullptr) {
        std::fprintf(stderr, "dll_holder: cannot load %s (error %lu)\n", argv[1], GetLastError());
        return 1;
    }
    std::fputs("loaded\n", stdout);
    std::fflush(stdout);
    const HANDLE reader = CreateThread(nullptr, 0, ReadToEnd, nullptr, 0, nullptr);
    const bool released =
        reader != nullptr && WaitForSingleObject(reader, kLongestHold) == WAIT_OBJECT_0;
    FreeLibrary(module);
    if (!released)
        std::fputs("dll_holder: never told to let go\n", stderr);
    return released ? 0 : 3;
}
