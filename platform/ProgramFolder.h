#pragma once
// The program folder: where a program keeps its ini file, its log files and its
// certificate files. It is the folder of the executable unless the command line
// named another with --home DIR (ServiceHost sets it then).

#include <cstdint>
#include <string>

namespace sentrova::platform {

// Full path of the running executable.
std::string GetProgramFile();

// The program folder, absolute, with a trailing '/'.
std::string GetProgramFolder();

// Makes folder the program folder. Relative paths are taken from the current
// folder. Throws std::runtime_error when folder is not an existing directory.
void SetProgramFolder(const std::string& folder);

// Back to the executable's folder.
void ResetProgramFolder();

// A number that changes whenever the two above change the folder, for a
// caller that keeps what it made of the folder: read it before the folder.
std::uint64_t ProgramFolderGeneration();

}  // namespace sentrova::platform
