// save_file.cpp -- atomic writing and checked reading of save files.
#include "host/save_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

namespace zym::save {
namespace {

constexpr size_t kBufferSize = size_t{1} << 20;

std::string folder_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The mode a new file gets from open(..., 0666): mkstemp gives 0600.
mode_t new_file_mode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// A save that crashed leaves its temporary file (PATH.tmp-XXXXXX) behind.
// A writer holds a lock on its temporary file from just after creating it
// until it is renamed or removed, and the system drops the lock when the
// process ends: a temporary file of the same target whose lock can be
// taken, and that has not been written to for a while (a writer between
// creating and locking its file), was left by a crash.
constexpr time_t kStaleAfterSeconds = 10;

void remove_stale_temporaries(const std::string& path) {
  size_t slash = path.rfind('/');
  const std::string prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + ".tmp-";
  DIR* dir = opendir(folder_of(path).c_str());
  if (!dir) return;  // the save itself reports what is wrong with the folder
  const time_t now = time(nullptr);
  while (const dirent* e = readdir(dir)) {
    std::string_view name(e->d_name);
    if (name.size() != prefix.size() + 6 || name.substr(0, prefix.size()) != prefix) continue;
    int fd = openat(dirfd(dir), e->d_name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
        now - st.st_mtime >= kStaleAfterSeconds && flock(fd, LOCK_EX | LOCK_NB) == 0)
      unlinkat(dirfd(dir), e->d_name, 0);
    ::close(fd);
  }
  closedir(dir);
}

// Where a save to `path` writes: the file a link there names, so that the
// link stays and the file it names is the one replaced (renamed over, the
// link itself became the new file and the file it named kept the old
// data; a link to a folder was replaced where a folder is refused). A link
// that names nothing is replaced by the new file, as a missing file is
// made; one that cannot be followed (a loop, a folder it may not enter)
// is reported. `st` is what is there, and `exists` whether anything is.
std::string save_target(const std::string& path, struct stat& st, bool& exists) {
  exists = lstat(path.c_str(), &st) == 0;
  if (!exists || !S_ISLNK(st.st_mode)) return path;
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) {
    const int err = errno;
    if (err == ENOENT) {
      exists = false;
      return path;
    }
    throw Failure("cannot save to " + quoted(path) + ": cannot follow the link: " + std::strerror(err));
  }
  std::string target(resolved);
  std::free(resolved);
  exists = stat(target.c_str(), &st) == 0;
  return target;
}

// Whether a header is intact under the checksum its version uses: version 1
// sealed its header with CRC-32, every later one with CRC-32C. Knowing the
// old checksum lets an old file be refused by its version rather than as
// damaged; 28 bytes need no tables.
bool header_intact(const uint8_t* h) {
  uint32_t stored = load_u32(h + kHeaderCrcOffset);
  if (load_u32(h + 8) != 1) return crc32c(h, kHeaderCrcOffset) == stored;
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < kHeaderCrcOffset; ++i) {
    c ^= h[i];
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
  }
  return ~c == stored;
}

}  // namespace

// ---- FileSink ---------------------------------------------------------------

FileSink::FileSink(std::string path) : path_(std::move(path)) {
  if (path_.empty()) throw Failure("cannot save: the file name is empty");
  // The new file is renamed over the old one, which would put a regular file
  // in the place of a device, a FIFO or a socket (run as root, /dev/null
  // itself): only a regular file is replaced. A folder is left to the rename,
  // which refuses it.
  struct stat st {};
  bool exists = false;
  target_ = save_target(path_, st, exists);
  if (exists && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
    throw Failure("cannot save to " + quoted(path_) + ": not a regular file, and a save replaces only one");
  remove_stale_temporaries(target_);
  temp_path_ = target_ + ".tmp-XXXXXX";
  fd_ = mkstemp(temp_path_.data());
  if (fd_ < 0) {
    int err = errno;
    throw Failure("cannot save to " + quoted(path_) + ": cannot create a file in the folder " +
                  quoted(folder_of(target_)) + ": " + std::strerror(err));
  }
  flock(fd_, LOCK_EX);  // a fresh file: nobody else holds it
  mode_t mode = exists ? (st.st_mode & 07777) : new_file_mode();
  fchmod(fd_, mode);  // cosmetic: a failure leaves the file 0600, still saved
  buffer_.resize(kBufferSize);
  // The header is written last, once the body's size and checksum are known.
  std::memset(buffer_.data(), 0, kHeaderSize);
  if (::write(fd_, buffer_.data(), kHeaderSize) != static_cast<ssize_t>(kHeaderSize)) {
    int err = errno;
    ::close(fd_);  // no destructor runs for a constructor that throws
    fd_ = -1;
    ::unlink(temp_path_.c_str());
    fail("writing failed", err);
  }
}

FileSink::~FileSink() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_) ::unlink(temp_path_.c_str());
}

void FileSink::fail(std::string_view what, int err) const {
  std::string text = "cannot save to " + quoted(path_) + ": " + std::string(what);
  if (err != 0) text += std::string(": ") + std::strerror(err);
  throw Failure(text);
}

void FileSink::flush() {
  crc_.update(buffer_.data(), fill_);
  const uint8_t* p = buffer_.data();
  size_t left = fill_;
  while (left > 0) {
    ssize_t n = ::write(fd_, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail("writing failed", n < 0 ? errno : EIO);
    p += n;
    left -= static_cast<size_t>(n);
  }
  // The disk starts on these bytes while the rest is being encoded, so the
  // sync at the end waits only for what was written last. Only a start:
  // what it cannot do, the sync does.
  ::sync_file_range(fd_, static_cast<off_t>(kHeaderSize + body_size_), static_cast<off_t>(fill_),
                    SYNC_FILE_RANGE_WRITE);
  body_size_ += fill_;
  fill_ = 0;
}

void FileSink::write(const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    if (fill_ == buffer_.size()) flush();
    size_t n = std::min(size, buffer_.size() - fill_);
    std::memcpy(buffer_.data() + fill_, p, n);
    fill_ += n;
    p += n;
    size -= n;
  }
}

uint8_t* FileSink::space_slow(size_t size) {
  flush();
  if (buffer_.size() < size) buffer_.resize(size);
  uint8_t* p = buffer_.data() + fill_;
  fill_ += size;
  return p;
}

void FileSink::u16(uint16_t v) {
  uint8_t b[2];
  store_u16(b, v);
  write(b, 2);
}

void FileSink::u32(uint32_t v) {
  if (buffer_.size() - fill_ >= 4) {  // the common case, without the loop
    store_u32(buffer_.data() + fill_, v);
    fill_ += 4;
    return;
  }
  uint8_t b[4];
  store_u32(b, v);
  write(b, 4);
}

void FileSink::u64(uint64_t v) {
  uint8_t b[8];
  store_u64(b, v);
  write(b, 8);
}

void FileSink::f64(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  u64(bits);
}

void FileSink::text(std::string_view s) {
  u32(static_cast<uint32_t>(s.size()));
  write(s.data(), s.size());
}

void FileSink::commit() {
  flush();
  uint8_t header[kHeaderSize];
  Header h;
  h.body_size = body_size_;
  h.body_crc = crc_.value();
  encode_header(h, header);
  if (::pwrite(fd_, header, kHeaderSize, 0) != static_cast<ssize_t>(kHeaderSize)) fail("writing failed", errno);
  if (::fsync(fd_) != 0) fail("writing the file to disk failed", errno);
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) fail("writing failed", errno);
  if (::rename(temp_path_.c_str(), target_.c_str()) != 0) fail("cannot replace the file", errno);
  committed_ = true;
  // The rename is durable once the folder is synced; the file is in place
  // already, so a failure here is not reported.
  int dir = ::open(folder_of(target_).c_str(), O_RDONLY | O_DIRECTORY);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

// ---- FileSource -------------------------------------------------------------

FileSource::FileSource(std::string path) : path_(std::move(path)) {
  // Non-blocking, so that opening a FIFO or a device does not wait for a
  // writer; once the file is known to be a regular one, reads block as usual.
  fd_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd_ < 0) {
    int err = errno;
    throw Failure("cannot restore from " + quoted(path_) + ": " + std::strerror(err));
  }
  struct stat st {};
  if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || ::fcntl(fd_, F_SETFL, 0) != 0) {
    ::close(fd_);
    fd_ = -1;
    throw Failure("cannot restore from " + quoted(path_) + ": not a regular file");
  }
  uint64_t file_size = static_cast<uint64_t>(st.st_size);
  uint8_t h[kHeaderSize];
  size_t want = static_cast<size_t>(std::min<uint64_t>(file_size, kHeaderSize));
  ssize_t got = want > 0 ? ::pread(fd_, h, want, 0) : 0;
  size_t have = got > 0 ? static_cast<size_t>(got) : 0;
  std::string name = quoted(path_);
  auto refuse = [&](const std::string& why) {
    ::close(fd_);
    fd_ = -1;
    throw Failure(name + " " + why);
  };
  if (have == 0) refuse("is empty: it is not a save file");
  if (std::memcmp(h, kMagic, std::min(have, sizeof kMagic)) != 0) refuse("is not a save file");
  if (have < kHeaderSize) refuse("is truncated: it ends inside its header");
  if (!header_intact(h)) refuse("is corrupt: its header fails its checksum");
  uint32_t version = load_u32(h + 8);
  if (version != kVersion)
    refuse("was written in save format version " + std::to_string(version) +
           ", which this host does not read (it reads version " + std::to_string(kVersion) + ")");
  if (load_u32(h + 12) != 0) refuse("uses features this host does not know (header flags)");
  body_size_ = load_u64(h + 16);
  body_crc_ = load_u32(h + 24);
  uint64_t actual = file_size - kHeaderSize;
  if (actual < body_size_)
    refuse("is truncated: it holds " + std::to_string(actual) + " of its " + std::to_string(body_size_) +
           " bytes of data");
  if (actual > body_size_)
    refuse("is corrupt: it has " + std::to_string(actual - body_size_) + " bytes after the end of its data");
  if (::lseek(fd_, static_cast<off_t>(kHeaderSize), SEEK_SET) < 0)
    refuse(std::string("cannot be read: ") + std::strerror(errno));
  buffer_.resize(static_cast<size_t>(std::min<uint64_t>(body_size_, kBufferSize)));
}

FileSource::~FileSource() {
  if (fd_ >= 0) ::close(fd_);
}

void FileSource::corrupt(std::string_view what) const {
  throw Failure(quoted(path_) + " is inconsistent at byte " + std::to_string(item_offset()) + ": " + std::string(what));
}

void FileSource::fill_at_least(size_t size) {
  // Callers have checked size against remaining(), so the file holds it.
  if (pos_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
  }
  if (buffer_.size() < size) buffer_.resize(size);
  while (end_ < size) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(buffer_.size() - end_, body_size_ - loaded_));
    ssize_t n = ::read(fd_, buffer_.data() + end_, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Failure(quoted(path_) + " cannot be read: " + std::strerror(errno));
    if (n == 0) throw Failure(quoted(path_) + " is truncated: it became shorter while being read");
    crc_.update(buffer_.data() + end_, static_cast<size_t>(n));
    end_ += static_cast<size_t>(n);
    loaded_ += static_cast<uint64_t>(n);
  }
}

const uint8_t* FileSource::take_slow(size_t size) {
  if (size > remaining())
    throw Failure(quoted(path_) + " is corrupt: its data ends at byte " + std::to_string(kHeaderSize + body_size_) +
                  ", inside what it describes from byte " + std::to_string(kHeaderSize + consumed_));
  fill_at_least(size);
  const uint8_t* p = buffer_.data() + pos_;
  pos_ += size;
  consumed_ += size;
  return p;
}

double FileSource::f64() {
  uint64_t bits = u64();
  double v;
  std::memcpy(&v, &bits, 8);
  return v;
}

std::string_view FileSource::text(uint32_t max, std::string_view what) {
  uint32_t length = u32();
  if (length > max || length > remaining())
    corrupt(std::string(what) + " has a length of " + std::to_string(length) + " bytes, which " +
            (length > remaining() ? "runs past the end of the file" : "is beyond the limit"));
  return {reinterpret_cast<const char*>(take(length)), length};
}

uint32_t FileSource::count(size_t min_item_size, std::string_view what) {
  uint32_t n = u32();
  // n * size > remaining() says the same as n > remaining() / size without
  // a division per value read; with both factors in 32 bits the product
  // cannot overflow.
  bool too_many =
      min_item_size <= UINT32_MAX ? uint64_t{n} * min_item_size > remaining() : n > remaining() / min_item_size;
  if (too_many)
    corrupt("it announces " + std::to_string(n) + " " + std::string(what) +
            ", more than the rest of the file can hold");
  return n;
}

void FileSource::finish() {
  if (remaining() != 0)
    throw Failure(quoted(path_) + " is corrupt: " + std::to_string(remaining()) +
                  " bytes of its data are left over after everything it describes, from byte " +
                  std::to_string(kHeaderSize + consumed_));
  if (crc_.value() != body_crc_) throw Failure(quoted(path_) + " is corrupt: its data fails its checksum");
}

bool FileSource::checksum_is_wrong() {
  try {
    while (loaded_ < body_size_) {
      pos_ = end_ = 0;
      fill_at_least(static_cast<size_t>(std::min<uint64_t>(buffer_.size(), body_size_ - loaded_)));
    }
  } catch (const Failure&) {
    return true;
  }
  return crc_.value() != body_crc_;
}

}  // namespace zym::save
