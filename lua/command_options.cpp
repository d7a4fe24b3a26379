// command_options.cpp -- reading the zym command line. Options come before
// the script; "--" ends them; "-" names standard input as the script.
#include "lua/command_options.hpp"

#include <cstring>

namespace zymcmd {

// Turns argv into an Options record in one pass from left to right and runs nothing itself. The
// index i is moved both by the loop and by needs_value, which takes the next word as an option's
// value. A usage error is left in Options::error, so the caller has to test that field before it
// trusts the others. The help text in usage_text is separate from the parser, and a new option has
// to be added to both.
Options parse_options(int argc, char** argv) {
  Options o;
  int i = 1;
  auto needs_value = [&](const char* opt) -> const char* {
    // i is still on the option here. The next word is taken whatever it looks like: "--module -i"
    // makes "-i" the path.
    if (i + 1 >= argc) {
      o.error = std::string("option '") + opt + "' needs an argument";
      return nullptr;
    }
    return argv[++i];
  };
  for (; i < argc; ++i) {
    const char* a = argv[i];
    // i stays on this word, so it becomes the script index after the loop. An empty word also
    // stops here.
    if (a[0] != '-' || std::strcmp(a, "-") == 0) break;  // the script
    if (std::strcmp(a, "--") == 0) {
      // Steps over "--", so the following word is the script even when it begins with a dash.
      ++i;
      break;
    }
    if (std::strcmp(a, "-i") == 0) {
      o.interactive = true;
    } else if (std::strcmp(a, "-v") == 0) {
      o.show_version = true;
    } else if (std::strcmp(a, "--version") == 0) {
      o.version_only = true;
    } else if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
      o.help = true;
    } else if (std::strcmp(a, "--no-module") == 0) {
      o.no_module = true;
    } else if (std::strcmp(a, "--trace") == 0) {
      o.trace = true;
    } else if (std::strncmp(a, "--module=", 9) == 0) {
      // 9 is the length of "--module=", which leaves the path that follows it.
      o.module = a + 9;
      if (o.module.empty()) o.error = "option '--module' needs a path";
    } else if (std::strcmp(a, "--module") == 0) {
      if (const char* v = needs_value(a)) o.module = v;
    } else if (std::strncmp(a, "--inspect=", 10) == 0) {
      o.inspect = a + 10;
      if (o.inspect.empty()) o.error = "option '--inspect' needs a file";
    } else if (std::strcmp(a, "--inspect") == 0) {
      if (const char* v = needs_value(a)) o.inspect = v;
    } else if (std::strncmp(a, "-e", 2) == 0 || std::strncmp(a, "-l", 2) == 0) {
      // Only two characters were compared, so the second one tells the options apart: "-lfoo"
      // gives a Require step with "foo".
      Step::Kind kind = a[1] == 'e' ? Step::Kind::Execute : Step::Kind::Require;
      const char* v = a[2] != '\0' ? a + 2 : needs_value(a);  // -ecode or -e code
      if (v != nullptr) o.steps.push_back(Step{kind, v});
    } else {
      o.error = std::string("unrecognized option '") + a + "'";
    }
    // Stops at the first error, so a later one cannot overwrite it; script is still -1 then.
    if (!o.error.empty()) return o;
  }
  if (i < argc) o.script = i;
  // Tested after the loop because the two options may come in either order.
  if (!o.module.empty() && o.no_module) o.error = "--module and --no-module exclude each other";
  return o;
}

std::string usage_text(const char* program) {
  return std::string("usage: ") + program + " [options] [script [args]]\n" +
         "Runs Lua 5.4 scripts with the glintwork module loaded (the Lua library 'zym').\n"
         "Options:\n"
         "  -e code          run the Lua code\n"
         "  -l name          require library 'name' into global 'name'\n"
         "  -i               enter interactive mode after the script\n"
         "  -v               show the version, then go on\n"
         "  --module PATH    load this module file instead of the default\n"
         "  --no-module      start without any module\n"
         "  --inspect FILE   list the save file FILE without restoring it, then exit\n"
         "  --trace          trace every message sent, on standard error\n"
         "  --version        show the version and exit\n"
         "  --help, -h       show this text and exit\n"
         "  --               stop handling options\n"
         "  -                run standard input as the script, then stop handling options\n"
         "With no script, reads an interactive session from a terminal, or a script\n"
         "from standard input otherwise. The module defaults to zym_glintwork.so beside\n"
         "the command, else the one installed with it (lib/glintwork/ under the prefix);\n"
         "the environment variable ZYM_MODULE names another.\n";
}

}  // namespace zymcmd
