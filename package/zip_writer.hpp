#pragma once
// Writes ZIP archives in memory: the package packer's output format, and in tests the crafted
// archives (wrong sizes, wrong checksums, odd attributes) that the installer must refuse.

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace calvorinth::zipwrite {

// Owner read/write, regular file, recorded the Unix way.
constexpr std::uint32_t kRegularFileAttributes = 0100600u << 16;
constexpr std::uint16_t kMadeOnUnix = (3 << 8) | 20;

struct Entry {
    std::string name;
    std::string data;
    std::uint16_t method = 8;  // 0 stored, 8 deflated
    std::uint16_t version_made_by = kMadeOnUnix;
    std::uint32_t external_attributes = kRegularFileAttributes;
    // Crafting: what the headers claim instead of the truth.
    std::optional<std::uint64_t> declared_size;
    std::optional<std::uint32_t> declared_crc;
    bool zip64 = false;  // sizes and offset in a ZIP64 extra field of the central header
};

inline void put16(std::string& out, std::uint32_t v) {
    out.push_back(char(v & 0xFF));
    out.push_back(char((v >> 8) & 0xFF));
}
inline void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}
inline void put64(std::string& out, std::uint64_t v) {
    put32(out, std::uint32_t(v));
    put32(out, std::uint32_t(v >> 32));
}

inline std::string deflate_raw(const std::string& data, int level = 9) {
    z_stream stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    std::string out(deflateBound(&stream, uLong(data.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    int status = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (status != Z_STREAM_END) throw std::runtime_error("deflate failed");
    return out;
}

// A fixed time stamp (1 January 2024, 00:00), so that a package built twice is the same.
constexpr std::uint16_t kDosTime = 0;
constexpr std::uint16_t kDosDate = ((2024 - 1980) << 9) | (1 << 5) | 1;

inline std::string archive(const std::vector<Entry>& entries) {
    std::string out, directory;
    for (const Entry& entry : entries) {
        std::string stored = entry.method == 8 ? deflate_raw(entry.data) : entry.data;
        std::uint32_t crc = entry.declared_crc.value_or(std::uint32_t(
            crc32(0, reinterpret_cast<const Bytef*>(entry.data.data()), uInt(entry.data.size()))));
        std::uint64_t size = entry.declared_size.value_or(entry.data.size());
        std::uint64_t offset = out.size();
        std::uint16_t version_needed = entry.zip64 ? 45 : 20;

        put32(out, 0x04034b50);
        put16(out, version_needed);
        put16(out, 0x0800);  // names are UTF-8
        put16(out, entry.method);
        put16(out, kDosTime);
        put16(out, kDosDate);
        put32(out, crc);
        put32(out, std::uint32_t(stored.size()));
        put32(out, std::uint32_t(size));
        put16(out, std::uint16_t(entry.name.size()));
        put16(out, 0);
        out += entry.name;
        out += stored;

        std::string extra;
        if (entry.zip64) {
            put16(extra, 0x0001);
            put16(extra, 24);
            put64(extra, size);
            put64(extra, stored.size());
            put64(extra, offset);
        }
        put32(directory, 0x02014b50);
        put16(directory, entry.version_made_by);
        put16(directory, version_needed);
        put16(directory, 0x0800);
        put16(directory, entry.method);
        put16(directory, kDosTime);
        put16(directory, kDosDate);
        put32(directory, crc);
        put32(directory, entry.zip64 ? 0xFFFFFFFF : std::uint32_t(stored.size()));
        put32(directory, entry.zip64 ? 0xFFFFFFFF : std::uint32_t(size));
        put16(directory, std::uint16_t(entry.name.size()));
        put16(directory, std::uint16_t(extra.size()));
        put16(directory, 0);  // comment
        put16(directory, 0);  // disk
        put16(directory, 0);  // internal attributes
        put32(directory, entry.external_attributes);
        put32(directory, entry.zip64 ? 0xFFFFFFFF : std::uint32_t(offset));
        directory += entry.name;
        directory += extra;
    }
    std::uint64_t directory_offset = out.size();
    out += directory;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, std::uint16_t(entries.size()));
    put16(out, std::uint16_t(entries.size()));
    put32(out, std::uint32_t(directory.size()));
    put32(out, std::uint32_t(directory_offset));
    put16(out, 0);  // no archive comment
    return out;
}

}  // namespace calvorinth::zipwrite
