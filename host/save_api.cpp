// save_api.cpp -- Host::save and Host::restore: named variables to a save
// file and back, with the machinery's failures reported as zym::Error (the
// restore itself is in restore_run.cpp).
#include <set>

#include "host/embed.hpp"
#include "host/errors.hpp"
#include "host/runtime.hpp"
#include "host/save_file.hpp"
#include "host/save_reader.hpp"
#include "host/save_writer.hpp"

namespace zym {

void save::write_file_reported(const std::string& path, const std::vector<Root>& roots) {
  try {
    write_file(path, roots);
  } catch (const Failure& f) {
    throw Error(kSaveFailed, f.what(), running_routine());
  } catch (const Error& e) {
    throw Error(e.code(), "cannot save to " + quoted(path) + ": " + e.text(), e.routine());
  }
}

void Host::save(const std::string& path, const std::vector<std::string>& names) {
  CommandScope command;
  refuse_nul(path, "cannot save: the path");
  Runtime& R = rt();
  std::vector<save::Root> roots;
  std::set<std::string> seen;
  for (const std::string& name : names) {
    auto it = R.named.find(name);
    if (it == R.named.end())
      throw Error(err::NoSuchVariable, "cannot save to " + save::quoted(path) + ": no variable named " + shown(name),
                  running_routine());
    if (seen.insert(name).second) roots.push_back({name, it->second.get()});
  }
  save::write_file_reported(path, roots);
}

// The host's own view, as it always was: the file's data back, and no
// module code run (the program runs the restore pass, or asks the other
// restore to).
std::vector<std::string> Host::restore(const std::string& path) {
  host_thread_only();
  RestoreOptions options;
  options.run_restore_pass = false;
  return restore(std::string_view(path), options).names;
}

}  // namespace zym
