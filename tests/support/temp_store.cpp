/*
 * Gives a test its own settings file by pointing SORVIK_REGISTRY into a new temporary folder, and
 * builds .reg text to put there. The variable belongs to the whole process, so stores that overlap
 * must end in reverse order for the right value to come back.
 */
#include "temp_store.h"

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace sorvik::test {

TempStore::TempStore() {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp overwrites the X's in place, so afterwards pattern
    // is the folder's real name.
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/sorvik-store-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    m_dir = pattern;
    m_path = m_dir + "/registry.reg";
    // Copied now because setenv may invalidate the pointer; an empty optional records that the
    // variable was unset, which differs from set but empty.
    if (const char* previous = std::getenv("SORVIK_REGISTRY"))
        m_previous = previous;
    ::setenv("SORVIK_REGISTRY", m_path.c_str(), 1);
}

TempStore::TempStore(std::string_view regText) : TempStore() {
    Write(regText);
}

TempStore::~TempStore() {
    if (m_previous) {
        ::setenv("SORVIK_REGISTRY", m_previous->c_str(), 1);
    } else {
        ::unsetenv("SORVIK_REGISTRY");
    }
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
}

std::string TempStore::Read() const {
    std::ifstream in(m_path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void TempStore::Write(std::string_view bytes) const {
    std::ofstream out(m_path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

namespace {

void AppendLines(std::string& text, std::initializer_list<std::string_view> lines) {
    for (std::string_view line : lines) {
        text.append(line);
        text += '\n';
    }
}

}  // namespace

std::string RegText(std::string_view keyPath, std::initializer_list<std::string_view> valueLines) {
    std::string text = "Windows Registry Editor Version 5.00\n\n[";
    text.append(keyPath);
    text += "]\n";
    AppendLines(text, valueLines);
    return text;
}

std::string PortSettings(uint16_t port, std::initializer_list<std::string_view> extraLines) {
    std::string text = RegText(kDefaultsKey, {DwordLine("Port_New", port)});
    AppendLines(text, extraLines);
    return text;
}

std::string DwordLine(std::string_view name, uint32_t value) {
    // Eight digits and the terminator: 8080 is written as 00001f90.
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08x", value);
    std::string line(1, '"');
    line.append(name).append("\"=dword:").append(digits);
    return line;
}

}  // namespace sorvik::test
