#pragma once
// A random-access ZIP reader over bytes in memory (stored and deflated entries, ZIP64 sizes).
// It never trusts the archive: every offset and size is checked against the buffer, and an
// entry's data is checked while it is read against its declared size and CRC-32.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace calvorinth {

// Format, checksum and size errors of an archive; what() is the reader's own text.
class ZipError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ZipEntry {
    std::string name;  // as stored
    std::uint16_t version_made_by = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;  // 0 stored, 8 deflated
    std::uint32_t crc32 = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;  // declared
    std::uint32_t external_attributes = 0;
    std::uint64_t local_header_offset = 0;

    // The name ends with "/", or the attributes of its creator's system mark a directory.
    bool is_directory() const;
    // Made on a Unix-like system with the symbolic-link file type in its attributes.
    bool is_symlink() const;
};

class ZipEntryReader;

class ZipReader {
public:
    // Reads the central directory. The bytes must outlive the reader. Throws ZipError.
    explicit ZipReader(std::string_view archive);

    // In the order of the central directory.
    const std::vector<ZipEntry>& entries() const { return entries_; }

    // Opens an entry's data for reading. Throws ZipError for a bad local header or an
    // unsupported method.
    ZipEntryReader open(const ZipEntry& entry) const;

private:
    std::string_view archive_;
    std::vector<ZipEntry> entries_;
};

// Reads one entry's uncompressed bytes. A read that would yield more than the declared size,
// data that ends short of it, or a CRC-32 mismatch at the end throws ZipError.
class ZipEntryReader {
public:
    ZipEntryReader(ZipEntryReader&&) noexcept;
    ZipEntryReader& operator=(ZipEntryReader&&) noexcept;
    ~ZipEntryReader();

    // Up to `size` bytes; 0 at the end of the entry.
    std::size_t read(char* buffer, std::size_t size);

private:
    friend class ZipReader;
    struct State;
    explicit ZipEntryReader(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace calvorinth
