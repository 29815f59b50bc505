// Registry keys and values: advapi32 on Windows; on POSIX the runtime's settings store, one text
// file in the registry editor's export format, behind the same names.
#pragma once

#include <sorvik/com.h>

#ifdef _WIN32
#include <windows.h>
#else

struct HKEY__;
typedef HKEY__* HKEY;
typedef OLECHAR WCHAR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef LONG LSTATUS;
typedef DWORD REGSAM;

// The two trees the store holds; any other root is refused.
#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000000u)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000001u)))

#define ERROR_SUCCESS 0
#define ERROR_FILE_NOT_FOUND 2
#define ERROR_INVALID_HANDLE 6
#define ERROR_NOT_ENOUGH_MEMORY 8
#define ERROR_INVALID_PARAMETER 87
#define ERROR_FILE_TOO_LARGE 223  // the store is larger than SORVIK_REGISTRY_MAX_BYTES
#define ERROR_MORE_DATA 234
#define ERROR_BADDB 1009
#define ERROR_CANTREAD 1012
#define ERROR_CANTWRITE 1013
#define ERROR_NOT_REGISTRY_FILE 1017      // the store's path names no regular file
#define ERROR_CANT_RESOLVE_FILENAME 1921  // the store's path is a loop of symbolic links

// A store larger than this is refused unread, as no store of ours comes near it.
#define SORVIK_REGISTRY_MAX_BYTES (16u << 20)

#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_MULTI_SZ 7
#define REG_QWORD 11

#define REG_OPTION_NON_VOLATILE 0
#define REG_CREATED_NEW_KEY 1
#define REG_OPENED_EXISTING_KEY 2

#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_READ 0x20019
#define KEY_WRITE 0x20006
#define KEY_ALL_ACCESS 0xF003F

// Opening a key reads the file as it is now; the handle keeps that view of the key's values,
// refreshed by its own writes. Access masks are accepted and not enforced. A file that does
// not parse opens nothing (ERROR_BADDB) and is never overwritten.
SORVIK_RUNTIME_API LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved,
                                           LPWSTR keyClass, DWORD options, REGSAM access,
                                           void* security, HKEY* result, DWORD* disposition);
SORVIK_RUNTIME_API LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access,
                                         HKEY* result);
SORVIK_RUNTIME_API LSTATUS RegQueryValueExW(HKEY key, LPCWSTR name, DWORD* reserved, DWORD* type,
                                            BYTE* data, DWORD* size);
// Every write is read-modify-write of the whole file under an advisory lock, landing by rename.
// A symbolic link is followed: the write replaces the file it names, in that file's folder. A
// path to anything but a regular file (device, FIFO, socket, folder) is never read or written.
SORVIK_RUNTIME_API LSTATUS RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type,
                                          const BYTE* data, DWORD size);
SORVIK_RUNTIME_API LSTATUS RegDeleteValueW(HKEY key, LPCWSTR name);
SORVIK_RUNTIME_API LSTATUS RegDeleteTreeW(HKEY key, LPCWSTR subKey);
SORVIK_RUNTIME_API LSTATUS RegCloseKey(HKEY key);

// Where the store lives ($SORVIK_REGISTRY, else ${XDG_CONFIG_HOME:-$HOME/.config}/sorvik/
// registry.reg) and whether it parses, for the CLI. Writes the path (zero-terminated, cut to
// pathSize) and returns ERROR_SUCCESS (a missing file is an empty store), ERROR_CANTREAD,
// ERROR_NOT_REGISTRY_FILE, ERROR_CANT_RESOLVE_FILENAME, ERROR_FILE_TOO_LARGE, or ERROR_BADDB
// with the first line that does not parse in *badLine (when badLine is not null).
SORVIK_RUNTIME_API LSTATUS SorvikRegistryCheck(char* path, DWORD pathSize, DWORD* badLine);
// The same for the machine-wide store of registrations, read-only to everyone but its owner
// ($SORVIK_SYSTEM_REGISTRY, else the path fixed at build time, /etc/sorvik/registry.reg for a
// system prefix). HKEY_CLASSES_ROOT merges it under the user's store key by key, the user's
// keys winning, as Windows merges the machine's classes with the user's; a key that only the
// machine has is written to the user's store, starting from the machine's values.
SORVIK_RUNTIME_API LSTATUS SorvikRegistryCheckMachine(char* path, DWORD pathSize, DWORD* badLine);
// From now on in this process (or until called with FALSE), HKEY_CLASSES_ROOT is the machine-wide
// store alone, for reads, writes and batches: `sorvik register --system`.
SORVIK_RUNTIME_API LSTATUS SorvikRegistryUseMachineStore(BOOL on);
// The store file that an open key's values came from; ERROR_INVALID_HANDLE for a root.
SORVIK_RUNTIME_API LSTATUS SorvikRegistryKeyStore(HKEY key, char* path, DWORD pathSize);

// From Begin to End, the registry calls of this thread on the store that HKEY_CLASSES_ROOT
// writes go to work on one copy of it read under the store's lock, which is held until End;
// End with commit lands every change as one replacement of the file, without commit drops them.
// So a registration is in the store whole or not at all. One batch per thread at a time
// (ERROR_INVALID_PARAMETER otherwise).
SORVIK_RUNTIME_API LSTATUS SorvikRegistryBeginBatch();
SORVIK_RUNTIME_API LSTATUS SorvikRegistryEndBatch(BOOL commit);
#endif
