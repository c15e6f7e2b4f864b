#include "common/zip_reader.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace calvorinth {
namespace {

constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kEndOfDirectory = 0x06054b50;
constexpr std::uint32_t kZip64EndOfDirectory = 0x06064b50;
constexpr std::uint32_t kZip64Locator = 0x07064b50;
constexpr std::size_t kEndOfDirectorySize = 22;
constexpr std::size_t kMaxCommentSize = 0xFFFF;

// Creator systems (high byte of "version made by") whose attributes the reader understands.
constexpr int kCreatorFat = 0, kCreatorUnix = 3, kCreatorNtfs = 11, kCreatorVfat = 14, kCreatorMac = 19;
constexpr std::uint32_t kUnixTypeMask = 0170000, kUnixDirectory = 0040000, kUnixSymlink = 0120000;
constexpr std::uint32_t kMsDosDirectory = 0x10;

[[noreturn]] void fail(const char* text) { throw ZipError(text); }
[[noreturn]] void malformed() { fail("zip: not a valid zip file"); }

// Bounds-checked little-endian reads from the archive.
class Cursor {
public:
    Cursor(std::string_view bytes, std::uint64_t offset) : bytes_(bytes), offset_(offset) {
        if (offset > bytes.size()) malformed();
    }
    std::uint16_t u16() { return std::uint16_t(take(2)); }
    std::uint32_t u32() { return std::uint32_t(take(4)); }
    std::uint64_t u64() { return take(8); }
    std::string_view bytes(std::size_t count) {
        need(count);
        std::string_view out = bytes_.substr(offset_, count);
        offset_ += count;
        return out;
    }
    void skip(std::size_t count) {
        need(count);
        offset_ += count;
    }
    std::uint64_t offset() const { return offset_; }

private:
    void need(std::uint64_t count) const {
        if (count > bytes_.size() - offset_) malformed();
    }
    std::uint64_t take(int width) {
        need(width);
        std::uint64_t value = 0;
        for (int i = width - 1; i >= 0; --i) value = (value << 8) | std::uint8_t(bytes_[offset_ + i]);
        offset_ += width;
        return value;
    }
    std::string_view bytes_;
    std::uint64_t offset_;
};

struct Directory {
    std::uint64_t entries = 0;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
};

std::uint64_t find_end_of_directory(std::string_view archive) {
    if (archive.size() < kEndOfDirectorySize) malformed();
    std::uint64_t last = archive.size() - kEndOfDirectorySize;
    std::uint64_t first = last > kMaxCommentSize ? last - kMaxCommentSize : 0;
    for (std::uint64_t at = last + 1; at-- > first;) {
        if (Cursor(archive, at).u32() == kEndOfDirectory) return at;
    }
    malformed();
}

Directory read_directory_location(std::string_view archive) {
    std::uint64_t end = find_end_of_directory(archive);
    Cursor cursor(archive, end + 4);
    cursor.skip(4);  // disk numbers
    cursor.u16();    // entries on this disk
    Directory directory;
    directory.entries = cursor.u16();
    directory.size = cursor.u32();
    directory.offset = cursor.u32();
    std::uint16_t comment = cursor.u16();
    if (comment > archive.size() - cursor.offset()) malformed();

    bool zip64 = directory.entries == 0xFFFF || directory.size == 0xFFFFFFFF || directory.offset == 0xFFFFFFFF;
    if (zip64 && end >= 20 && Cursor(archive, end - 20).u32() == kZip64Locator) {
        Cursor locator(archive, end - 16);
        locator.u32();  // disk
        Cursor record(archive, locator.u64());
        if (record.u32() != kZip64EndOfDirectory) malformed();
        record.skip(8 + 2 + 2 + 4 + 4 + 8);  // record size, versions, disks, entries on this disk
        directory.entries = record.u64();
        directory.size = record.u64();
        directory.offset = record.u64();
    }
    if (directory.offset > archive.size() || directory.size > archive.size() - directory.offset) malformed();
    return directory;
}

void apply_zip64_extra(std::string_view extra, ZipEntry& entry, bool usize, bool csize, bool offset) {
    Cursor cursor(extra, 0);
    while (cursor.offset() + 4 <= extra.size()) {
        std::uint16_t id = cursor.u16();
        std::uint16_t length = cursor.u16();
        Cursor field(cursor.bytes(length), 0);
        if (id != 0x0001) continue;
        if (usize) entry.uncompressed_size = field.u64();
        if (csize) entry.compressed_size = field.u64();
        if (offset) entry.local_header_offset = field.u64();
        return;
    }
    if (usize || csize || offset) malformed();
}

ZipEntry read_central_header(Cursor& cursor) {
    if (cursor.u32() != kCentralHeader) malformed();
    ZipEntry entry;
    entry.version_made_by = cursor.u16();
    cursor.u16();  // version needed
    entry.flags = cursor.u16();
    entry.method = cursor.u16();
    cursor.skip(4);  // time and date
    entry.crc32 = cursor.u32();
    std::uint32_t csize = cursor.u32();
    std::uint32_t usize = cursor.u32();
    std::uint16_t name_length = cursor.u16();
    std::uint16_t extra_length = cursor.u16();
    std::uint16_t comment_length = cursor.u16();
    cursor.skip(2 + 2);  // disk, internal attributes
    entry.external_attributes = cursor.u32();
    std::uint32_t offset = cursor.u32();
    entry.name = std::string(cursor.bytes(name_length));
    std::string_view extra = cursor.bytes(extra_length);
    cursor.skip(comment_length);
    entry.compressed_size = csize;
    entry.uncompressed_size = usize;
    entry.local_header_offset = offset;
    apply_zip64_extra(extra, entry, usize == 0xFFFFFFFF, csize == 0xFFFFFFFF, offset == 0xFFFFFFFF);
    return entry;
}

int creator(const ZipEntry& entry) { return entry.version_made_by >> 8; }
bool unix_like(const ZipEntry& entry) { return creator(entry) == kCreatorUnix || creator(entry) == kCreatorMac; }
std::uint32_t unix_type(const ZipEntry& entry) { return (entry.external_attributes >> 16) & kUnixTypeMask; }

}  // namespace

bool ZipEntry::is_directory() const {
    if (!name.empty() && name.back() == '/') return true;
    if (unix_like(*this)) return unix_type(*this) == kUnixDirectory;
    int system = creator(*this);
    if (system == kCreatorFat || system == kCreatorNtfs || system == kCreatorVfat) {
        return (external_attributes & kMsDosDirectory) != 0;
    }
    return false;
}

bool ZipEntry::is_symlink() const { return unix_like(*this) && unix_type(*this) == kUnixSymlink; }

ZipReader::ZipReader(std::string_view archive) : archive_(archive) {
    Directory directory = read_directory_location(archive);
    Cursor cursor(archive.substr(0, directory.offset + directory.size), directory.offset);
    for (std::uint64_t i = 0; i < directory.entries; ++i) entries_.push_back(read_central_header(cursor));
}

struct ZipEntryReader::State {
    std::string_view source;  // the entry's stored bytes
    std::size_t consumed = 0;
    bool deflated = false;
    bool stream_ended = false;
    bool finished = false;
    z_stream inflater{};
    std::uint64_t declared = 0;
    std::uint64_t produced = 0;
    std::uint32_t expected_crc = 0;
    std::uint32_t crc = 0;

    ~State() {
        if (deflated) inflateEnd(&inflater);
    }

    std::size_t produce(char* buffer, std::size_t size) {
        if (!deflated) {
            std::size_t n = std::min(size, source.size() - consumed);
            std::memcpy(buffer, source.data() + consumed, n);
            consumed += n;
            return n;
        }
        if (stream_ended) return 0;
        // zlib counts in 32 bits; large reads are served in several turns.
        inflater.next_out = reinterpret_cast<Bytef*>(buffer);
        inflater.avail_out = uInt(std::min<std::size_t>(size, 1u << 30));
        while (inflater.avail_out > 0) {
            std::size_t remaining = source.size() - consumed;
            inflater.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(source.data() + consumed));
            inflater.avail_in = uInt(std::min<std::size_t>(remaining, 1u << 30));
            uInt before = inflater.avail_in;
            int status = inflate(&inflater, Z_NO_FLUSH);
            consumed += before - inflater.avail_in;
            if (status == Z_STREAM_END) {
                stream_ended = true;
                break;
            }
            if (status == Z_BUF_ERROR) {
                // No progress possible: the compressed data ended before the stream did.
                if (reinterpret_cast<char*>(inflater.next_out) != buffer) break;
                malformed();
            }
            if (status != Z_OK) fail("zip: deflate data error");
        }
        return std::size_t(reinterpret_cast<char*>(inflater.next_out) - buffer);
    }
};

ZipEntryReader::ZipEntryReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZipEntryReader::ZipEntryReader(ZipEntryReader&&) noexcept = default;
ZipEntryReader& ZipEntryReader::operator=(ZipEntryReader&&) noexcept = default;
ZipEntryReader::~ZipEntryReader() = default;

ZipEntryReader ZipReader::open(const ZipEntry& entry) const {
    if (entry.flags & 0x0001) fail("zip: encrypted entries are not supported");
    if (entry.method != 0 && entry.method != 8) fail("zip: unsupported compression algorithm");
    Cursor local(archive_, entry.local_header_offset);
    if (local.u32() != kLocalHeader) malformed();
    local.skip(22);
    std::uint16_t name_length = local.u16();
    std::uint16_t extra_length = local.u16();
    local.skip(std::size_t(name_length) + extra_length);
    std::uint64_t data = local.offset();
    if (entry.compressed_size > archive_.size() - data) malformed();

    auto state = std::make_unique<ZipEntryReader::State>();
    state->source = archive_.substr(data, entry.compressed_size);
    state->declared = entry.uncompressed_size;
    state->expected_crc = entry.crc32;
    state->crc = std::uint32_t(crc32(0, nullptr, 0));
    if (entry.method == 8) {
        if (inflateInit2(&state->inflater, -MAX_WBITS) != Z_OK) fail("zip: cannot start inflating");
        state->deflated = true;
    }
    return ZipEntryReader(std::move(state));
}

std::size_t ZipEntryReader::read(char* buffer, std::size_t size) {
    State& s = *state_;
    if (s.finished || size == 0) return 0;
    std::size_t n = s.produce(buffer, size);
    s.produced += n;
    if (s.produced > s.declared) fail("zip: entry is longer than its declared size");
    if (n > 0) {
        s.crc = std::uint32_t(crc32(s.crc, reinterpret_cast<const Bytef*>(buffer), uInt(n)));
        return n;
    }
    s.finished = true;
    if (s.produced != s.declared) fail("zip: entry is shorter than its declared size");
    if (s.crc != s.expected_crc) fail("zip: checksum error");
    return 0;
}

}  // namespace calvorinth
