#pragma once
// Where the file and envelope operations read their bytes from and write them to: memory, or
// files read and written a block at a time, so that a file of any size passes through a buffer
// of fixed size.
#include <cstddef>
#include <cstdint>
#include <string>

namespace quenlida {

inline constexpr size_t kStreamBlock = 1 << 16;

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to `size` bytes; fewer only at the end. False when reading failed.
  virtual bool read(char* buffer, size_t size, size_t* got) = 0;
};

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual bool write(const char* data, size_t size) = 0;
  bool write(const std::string& bytes) { return write(bytes.data(), bytes.size()); }
};

class StringSource final : public ByteSource {
 public:
  explicit StringSource(const std::string& bytes) : bytes_(bytes) {}
  bool read(char* buffer, size_t size, size_t* got) override;

 private:
  const std::string& bytes_;
  size_t at_ = 0;
};

class StringSink final : public ByteSink {
 public:
  using ByteSink::write;
  bool write(const char* data, size_t size) override {
    bytes_.append(data, size);
    return true;
  }
  std::string& bytes() { return bytes_; }

 private:
  std::string bytes_;
};

// A regular file opened for reading. Devices, pipes and folders are refused: they may never
// end, and an operation on them could not finish.
class FileSource final : public ByteSource {
 public:
  explicit FileSource(const std::string& path);
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  bool isOpen() const { return fd_ >= 0; }
  uint64_t size() const { return size_; }
  bool read(char* buffer, size_t size, size_t* got) override;

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
};

// A destination file written under a temporary name in its folder and put in place by commit:
// until then the destination is untouched, and an output that is abandoned (a failure, a
// destructor) is removed, so no half-written file is ever left. `secret` output (decrypted
// content) is readable by its owner only; other output gets the usual permissions.
class OutputFile final : public ByteSink {
 public:
  OutputFile(const std::string& path, bool secret);
  ~OutputFile() override;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  bool isOpen() const { return fd_ >= 0; }
  using ByteSink::write;
  bool write(const char* data, size_t size) override;
  // Closes the file and renames it over the destination; false (and nothing left) on failure.
  bool commit();

 private:
  void abandon();

  std::string path_, temp_;
  int fd_ = -1;
};

}  // namespace quenlida
