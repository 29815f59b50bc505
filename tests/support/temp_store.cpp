#include "temp_store.h"

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace sorvik::test {

CTempStore::CTempStore() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/sorvik-store-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    m_dir = pattern;
    m_path = m_dir + "/registry.reg";
    m_machine = m_dir + "/machine/registry.reg";
    m_store.emplace("SORVIK_REGISTRY", m_path);
    m_machineStore.emplace("SORVIK_SYSTEM_REGISTRY", m_machine);
}

CTempStore::CTempStore(std::string_view regText) : CTempStore() {
    Write(regText);
}

CTempStore::~CTempStore() {
    m_store.reset();
    m_machineStore.reset();
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
}

std::string CTempStore::Read() const {
    std::ifstream in(m_path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

namespace {

void WriteFile(const std::string& path, std::string_view bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

void CTempStore::Write(std::string_view bytes) const {
    WriteFile(m_path, bytes);
}

void CTempStore::WriteMachine(std::string_view bytes) const {
    WriteFile(m_machine, bytes);
}

CTempStore::CEnvOverride::CEnvOverride(const char* name, const std::string& value) : m_name(name) {
    if (const char* previous = std::getenv(name))
        m_previous = previous;
    ::setenv(name, value.c_str(), 1);
}

CTempStore::CEnvOverride::~CEnvOverride() {
    if (m_previous) {
        ::setenv(m_name, m_previous->c_str(), 1);
    } else {
        ::unsetenv(m_name);
    }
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
