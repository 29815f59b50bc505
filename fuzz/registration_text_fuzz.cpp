// The registration as hosts read it. The input is read as a class identifier's text, which must
// come back as it was written (either case); then as the settings store, where the runtime's
// loader (ProgID -> CLSID -> InprocServer32) and the CLI's account of the registration must
// name the same module. The loader's dlopen is answered here: it records the path and loads
// nothing, so no input ever runs a library.
#include <sorvik/host.h>
#include <sorvik/sorvik.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "component.h"
#include "platform/posix/utf8.h"

namespace {

std::string g_folder;
std::string g_storePath;
std::optional<std::string> g_loaded;  // what the loader last asked dlopen for

void Check(bool condition) {
    if (!condition)
        __builtin_trap();
}

char16_t Upper(char16_t c) {
    return c >= u'a' && c <= u'f' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

// A text that reads as a class identifier is written back the same, in upper case; the text
// ends at its first zero, as a C string does.
void ReadGuidText(std::u16string text) {
    CLSID clsid{};
    if (FAILED(CLSIDFromString(text.c_str(), &clsid)))
        return;
    text.resize(std::char_traits<char16_t>::length(text.c_str()));
    OLECHAR written[40] = {};
    Check(StringFromGUID2(clsid, written, 40) == 39);
    Check(text.size() == 38);
    for (size_t i = 0; i < text.size(); ++i)
        Check(Upper(text[i]) == written[i]);
}

// The bytes as units (an odd last byte is dropped), and each byte as a unit.
void ReadGuidTexts(std::string_view bytes) {
    std::u16string units(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(uint8_t(bytes[2 * i]) | uint8_t(bytes[2 * i + 1]) << 8);
    ReadGuidText(units);
    ReadGuidText(std::u16string(bytes.begin(), bytes.end()));
}

void WriteStore(std::string_view bytes) {
    FILE* file = std::fopen(g_storePath.c_str(), "wb");
    Check(file != nullptr);
    Check(std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size());
    Check(std::fclose(file) == 0);
}

// The module the loader would load for the PLC class found by its ProgID; empty for none.
std::string LoaderModule() {
    CLSID clsid{};
    if (FAILED(CLSIDFromProgID(u"Sorvik.IPLC", &clsid)))
        return {};
    g_loaded.reset();
    void* factory = nullptr;
    const HRESULT hr =
        CoGetClassObject(clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, &factory);
    Check(factory == nullptr);
    Check(hr == (g_loaded ? CO_E_DLLNOTFOUND : REGDB_E_CLASSNOTREG));
    return g_loaded.value_or(std::string());
}

}  // namespace

// The loader's only way out of this process.
extern "C" void* dlopen(const char* file, int) {
    g_loaded = file;
    return nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char folder[] = "/tmp/sorvik-registration-fuzz-XXXXXX";
    Check(mkdtemp(folder) != nullptr);
    g_folder = folder;
    g_storePath = g_folder + "/registry.reg";
    setenv("SORVIK_REGISTRY", g_storePath.c_str(), 1);
    setenv("SORVIK_SYSTEM_REGISTRY", (g_folder + "/none.reg").c_str(), 1);
    std::atexit([] { std::filesystem::remove_all(g_folder); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    ReadGuidTexts(bytes);
    WriteStore(bytes);
    Check(sorvik::cli::RegisteredModule().module == LoaderModule());
    return 0;
}
