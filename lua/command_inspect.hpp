// command_inspect.hpp -- zym --inspect FILE: a save file listed on standard
// output, read without restoring it.
#pragma once

#include <string>

namespace zymcmd {

// Prints the listing and returns 0, or reports the file's error as a
// restore would give it and returns 1.
int inspect_file(const std::string& path);

}  // namespace zymcmd
