// raw_io.hpp -- the anchors a save and a restore are measured against:
// a file's number of bytes written the way a save writes them, and a file
// read the way a restore reads it; and the folder their files go in.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace bench {

// A folder of this process's own under the temporary folder, made now.
inline std::string scratch_dir(const std::string& prefix) {
  const std::filesystem::path d = std::filesystem::temp_directory_path() / (prefix + std::to_string(getpid()));
  std::filesystem::create_directories(d);
  return d.string();
}

// `size` bytes written 1 MiB at a time to a temporary file beside
// `target`, the disk started on each piece as it is written, synced,
// renamed into place. False when a write fails.
inline bool raw_write(const std::string& target, uint64_t size) {
  static const std::vector<char> buffer(1 << 20, 'x');
  const std::string temp = target + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  for (uint64_t left = size; left > 0;) {
    const auto n = static_cast<size_t>(std::min<uint64_t>(left, buffer.size()));
    ok = ok && ::write(fd, buffer.data(), n) == static_cast<ssize_t>(n);
    ::sync_file_range(fd, static_cast<off_t>(size - left), static_cast<off_t>(n), SYNC_FILE_RANGE_WRITE);
    left -= n;
  }
  ::fsync(fd);
  ::close(fd);
  return ok && std::rename(temp.c_str(), target.c_str()) == 0;
}

// The file read 1 MiB at a time into one buffer; something of every piece
// is kept, so that nothing is optimised away.
inline uint64_t raw_read(const std::string& file) {
  static std::vector<char> buffer(1 << 20);
  const int fd = ::open(file.c_str(), O_RDONLY);
  uint64_t sum = 0;
  if (fd < 0) return sum;
  for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;)
    sum += static_cast<uint8_t>(buffer[size_t(n) - 1]);
  ::close(fd);
  return sum;
}

}  // namespace bench
