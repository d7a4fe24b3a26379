// save_file.hpp -- the two ends of a save file on disk: a sink that writes
// it atomically, and a source that reads it back with every size checked.
//
// Both stream through a fixed buffer, so neither holds a whole file in
// memory, and both keep the body's checksum as the bytes pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/save_format.hpp"

namespace zym::save {

// A path as the reports of saving and restoring show it.
inline std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

// Writes a save file into a temporary file beside `path`. The file at
// `path` changes only in commit(), by one rename; if the sink is destroyed
// before commit() (an error on the way), the temporary file is removed and
// whatever was at `path` is untouched. A link at `path` is followed: the
// file it names is the one replaced. Every failure throws Failure.
class FileSink {
 public:
  explicit FileSink(std::string path);
  ~FileSink();
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  void write(const void* data, size_t size);
  void u8(uint8_t v) { write(&v, 1); }
  void u16(uint16_t v);
  void u32(uint32_t v);
  void u64(uint64_t v);
  void f64(double v);
  void text(std::string_view s);  // u32 length, then the bytes
  // `size` bytes of the body for the caller to fill in now, before any
  // other write.
  uint8_t* space(size_t size) {
    if (buffer_.size() - fill_ < size) return space_slow(size);
    uint8_t* p = buffer_.data() + fill_;
    fill_ += size;
    return p;
  }

  // Flushes the body, writes the header, syncs the file, renames it into
  // place and syncs the folder.
  void commit();

  uint64_t body_size() const { return body_size_ + fill_; }

 private:
  void flush();
  uint8_t* space_slow(size_t size);
  [[noreturn]] void fail(std::string_view what, int err) const;

  std::string path_;    // as given, for the reports
  std::string target_;  // what is replaced: `path_`, or the file a link there names
  std::string temp_path_;
  int fd_ = -1;
  std::vector<uint8_t> buffer_;
  size_t fill_ = 0;
  uint64_t body_size_ = 0;  // bytes of body already flushed
  Crc32c crc_;
  bool committed_ = false;
};

// Reads a save file. The constructor opens it (refusing anything but a
// regular file, without waiting on a FIFO or a device) and checks the header (magic,
// version, header checksum, body size against the file's size); reads then
// hand out the body in order. A read that asks for more than is left throws
// Failure before anything is allocated for it. finish() checks that the
// body was read exactly to its end and that its checksum matches.
class FileSource {
 public:
  explicit FileSource(std::string path);
  ~FileSource();
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  uint64_t remaining() const { return body_size_ - consumed_; }
  uint64_t file_size() const { return kHeaderSize + body_size_; }
  // The next `size` bytes; valid until the next read.
  const uint8_t* take(size_t size) {
    item_ = consumed_;
    if (size <= end_ - pos_) {  // buffered bytes are never past the body's end
      const uint8_t* p = buffer_.data() + pos_;
      pos_ += size;
      consumed_ += size;
      return p;
    }
    return take_slow(size);
  }
  // The next `size` bytes if they are buffered already, without taking
  // them; null otherwise. Buffered bytes are body bytes, so a look that
  // succeeds promises that a take() of `size` bytes will too.
  const uint8_t* peek(size_t size) const { return size <= end_ - pos_ ? buffer_.data() + pos_ : nullptr; }
  size_t buffered() const { return end_ - pos_; }
  uint8_t u8() { return *take(1); }
  uint16_t u16() { return load_u16(take(2)); }
  uint32_t u32() { return load_u32(take(4)); }
  uint64_t u64() { return load_u64(take(8)); }
  double f64();
  // A u32 length and that many bytes; a length above `max` is corrupt.
  std::string_view text(uint32_t max, std::string_view what);
  // A count of items each at least `min_item_size` bytes long, checked
  // against what is left of the body.
  uint32_t count(size_t min_item_size, std::string_view what);

  void finish();
  // After a read failed: reads the rest of the body and says whether the
  // checksum is wrong, which then names the problem better than the read.
  bool checksum_is_wrong();

  // Reports the last item read (from its first byte) as inconsistent.
  [[noreturn]] void corrupt(std::string_view what) const;
  const std::string& path() const { return path_; }
  // The file offset of the last item read: where a problem found in it is.
  uint64_t item_offset() const { return kHeaderSize + item_; }
  uint64_t body_size() const { return body_size_; }
  uint32_t body_crc() const { return body_crc_; }

 private:
  void fill_at_least(size_t size);
  const uint8_t* take_slow(size_t size);

  std::string path_;
  int fd_ = -1;
  uint64_t body_size_ = 0;
  uint32_t body_crc_ = 0;
  uint64_t consumed_ = 0;  // body bytes handed out
  uint64_t item_ = 0;      // body bytes handed out before the last read
  uint64_t loaded_ = 0;    // body bytes read from the file
  std::vector<uint8_t> buffer_;
  size_t pos_ = 0, end_ = 0;
  Crc32c crc_;
};

}  // namespace zym::save
