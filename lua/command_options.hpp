// command_options.hpp -- what the zym command was asked to do: its options
// read from the command line, before anything runs.
#pragma once

#include <string>
#include <vector>

namespace zymcmd {

struct Step {  // -e code or -l name, run in the order given
  enum class Kind { Execute, Require } kind;
  std::string text;
};

struct Options {
  std::vector<Step> steps;
  bool interactive = false;   // -i
  bool show_version = false;  // -v: print the version, go on
  bool version_only = false;  // --version
  bool help = false;          // --help
  bool no_module = false;     // --no-module
  bool trace = false;         // --trace: the message trace on from the start
  std::string module;         // --module PATH ("" when not given)
  std::string inspect;        // --inspect FILE: list the save file, then exit
  int script = -1;            // index in argv of the script, "-" for standard input
  std::string error;          // a usage error, when not ""
};

Options parse_options(int argc, char** argv);

// The text of --help.
std::string usage_text(const char* program);

}  // namespace zymcmd
