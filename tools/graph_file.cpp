// graph_file.cpp -- Host::graph(path): the handler graph written as DOT
// text, or rendered to SVG or PNG by Graphviz's `dot` program.
//
// The file appears whole or not at all: everything goes to a temporary
// file beside it, renamed into place at the end. `dot` reads the DOT text
// from a file and writes to the temporary file through its standard output,
// so the caller's path never reaches its command line.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/embed.hpp"
#include "host/thread.hpp"
#include "host/errors.hpp"

extern char** environ;

namespace zym {

namespace {

[[noreturn]] void fail(const std::string& path, const std::string& why) {
  throw Error(err::DrawFailed, "cannot draw to \"" + path + "\": " + why, running_routine());
}

// A file made beside `target`, removed again unless kept.
class TempFile {
 public:
  TempFile(const std::string& target, const char* what) : path_(target + ".tmp-XXXXXX") {
    fd_ = mkstemp(path_.data());
    if (fd_ < 0) fail(target, std::string("cannot create ") + what + ": " + std::strerror(errno));
  }
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!kept_) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  void write_all(const std::string& target, const std::string& text) {
    for (size_t done = 0; done < text.size();) {
      ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) fail(target, std::string("cannot write: ") + std::strerror(errno));
      done += static_cast<size_t>(n);
    }
  }
  // Closes the file and renames it to `target`, with the permissions a new
  // file gets (mkstemp made it private).
  void keep_as(const std::string& target) {
    int fd = fd_;
    fd_ = -1;
    mode_t mask = ::umask(0);
    ::umask(mask);
    bool written = ::fchmod(fd, 0666 & ~mask) == 0 && ::fsync(fd) == 0;
    if (::close(fd) != 0 || !written) fail(target, std::string("cannot write: ") + std::strerror(errno));
    if (::rename(path_.c_str(), target.c_str()) != 0) fail(target, std::strerror(errno));
    kept_ = true;
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool kept_ = false;
};

// Runs `dot -T<format>` with `in` as its standard input and `out` as its
// standard output; its complaints, if it fails, become the error.
void render(const std::string& target, const char* format, const TempFile& in, const TempFile& out) {
  int err_pipe[2];
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) fail(target, std::string("cannot start Graphviz: ") + std::strerror(errno));
  int source = ::open(in.path().c_str(), O_RDONLY | O_CLOEXEC);
  if (source < 0) {
    ::close(err_pipe[0]);
    ::close(err_pipe[1]);
    fail(target, std::string("cannot read the graph back: ") + std::strerror(errno));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, source, 0);
  posix_spawn_file_actions_adddup2(&actions, out.fd(), 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  std::string type = std::string("-T") + format;
  char* argv[] = {const_cast<char*>("dot"), type.data(), nullptr};
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, "dot", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(source);
  ::close(err_pipe[1]);
  std::string complaint;
  if (spawned == 0) {
    char buf[512];
    for (ssize_t n; (n = ::read(err_pipe[0], buf, sizeof buf)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      if (complaint.size() < 2000) complaint.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(err_pipe[0]);
  if (spawned != 0)
    fail(target, spawned == ENOENT ? "Graphviz's dot program is not installed (Debian package graphviz)"
                                   : std::string("cannot start Graphviz's dot: ") + std::strerror(spawned));
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    while (!complaint.empty() && (complaint.back() == '\n' || complaint.back() == ' ')) complaint.pop_back();
    fail(target, "Graphviz's dot failed" + (complaint.empty() ? std::string() : ": " + complaint));
  }
}

std::string extension(const std::string& path) {
  size_t slash = path.rfind('/'), dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

}  // namespace

void Host::graph(const std::string& path) const {
  host_thread_only();
  refuse_nul(path, "a path");
  std::string ext = extension(path);
  bool text = ext == "dot" || ext == "gv";
  if (!text && ext != "svg" && ext != "png")
    fail(path, "the name must end in .dot or .gv (DOT text), .svg or .png (rendered by Graphviz)");
  std::string dot_text = graph();
  TempFile source(path, text ? "the file" : "a file for the graph");
  source.write_all(path, dot_text);
  if (text) {
    source.keep_as(path);
    return;
  }
  TempFile picture(path, "the file");
  render(path, ext.c_str(), source, picture);
  picture.keep_as(path);
}

void Host::graph(std::string_view path) const { graph(std::string(path)); }

}  // namespace zym
