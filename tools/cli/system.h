// What the CLI needs of the operating system, one implementation per platform (posix/, win32/).
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace sorvik::cli {

// The program's words as UTF-8, its name first; on Windows the console then shows UTF-8 output.
std::vector<std::string> CommandLine(int argc, char** argv);

// The path of a file called name in the folder of this program.
std::string BesideProgram(const std::string& name);
bool IsReadable(const std::string& path);
// The absolute path of an existing file; empty when there is no such file.
std::string FullPath(const std::string& path);

// Whether anything takes a TCP connection on port of the local host.
bool Listens(unsigned port);
// Whether the settings store that CheckStore named is there.
bool StoreExists(const std::string& path);
// Whether this user may create or replace the file at path: its folder, or the nearest folder
// above that exists, is writable.
bool MayWrite(const std::string& path);
// A closed stdout makes writes fail instead of ending the process.
void IgnoreBrokenPipe();
// Whether the component ends a request to a controller host gone silent by itself (probes of
// an idle connection, the connect's limit) rather than only at ReceiveTimeout.
bool EndsSilentRequests();

// The platform's half of CStopSignals: stops are held from every thread until TakeStopsBack,
// and WaitForStop returns the signal that came (SIGINT for Ctrl-C) or 0 after about `step`.
void HoldStops();
void TakeStopsBack();
int WaitForStop(std::chrono::milliseconds step);

}  // namespace sorvik::cli
