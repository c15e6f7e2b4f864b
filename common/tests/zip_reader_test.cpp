#include "common/zip_reader.hpp"

#include "../../package/zip_writer.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

namespace calvorinth {
namespace {
namespace fs = std::filesystem;
using zipwrite::Entry;

// Reads a whole entry the way the installer does: until the reader reports the end.
std::string read_all(const ZipReader& reader, const ZipEntry& entry) {
    ZipEntryReader data = reader.open(entry);
    std::string out;
    char buffer[7];  // small on purpose: many turns through the inflater
    for (std::size_t n; (n = data.read(buffer, sizeof buffer)) > 0;) out.append(buffer, n);
    return out;
}

std::string read_failure(const std::string& archive) {
    try {
        ZipReader reader(archive);
        for (const auto& entry : reader.entries()) read_all(reader, entry);
    } catch (const ZipError& error) {
        return error.what();
    }
    return "";
}

TEST(ZipReader, ReadsStoredAndDeflatedEntriesInDirectoryOrder) {
    std::string text(5000, 'x');
    for (std::size_t i = 0; i < text.size(); i += 7) text[i] = char('a' + i % 26);
    Entry stored{"b/stored.txt", "hello"};
    stored.method = 0;
    std::string archive = zipwrite::archive({{"z.txt", text}, stored, {"empty", ""}});
    ZipReader reader(archive);
    ASSERT_EQ(reader.entries().size(), 3u);
    EXPECT_EQ(reader.entries()[0].name, "z.txt");
    EXPECT_EQ(reader.entries()[1].name, "b/stored.txt");
    EXPECT_EQ(read_all(reader, reader.entries()[0]), text);
    EXPECT_EQ(read_all(reader, reader.entries()[1]), "hello");
    EXPECT_EQ(read_all(reader, reader.entries()[2]), "");
}

TEST(ZipReader, RefusesDataThatDisagreesWithItsHeaders) {
    struct Case {
        const char* what;
        Entry entry;
        const char* error;
    };
    auto with = [](Entry entry, auto change) {
        change(entry);
        return entry;
    };
    Entry base{"a.txt", "0123456789"};
    Case cases[] = {
        {"declared shorter, deflated", with(base, [](Entry& e) { e.declared_size = 9; }),
         "zip: entry is longer than its declared size"},
        {"declared shorter, stored", with(base, [](Entry& e) { e.declared_size = 3, e.method = 0; }),
         "zip: entry is longer than its declared size"},
        {"declared longer", with(base, [](Entry& e) { e.declared_size = 11; }),
         "zip: entry is shorter than its declared size"},
        {"wrong checksum", with(base, [](Entry& e) { e.declared_crc = 0x12345678; }), "zip: checksum error"},
        {"unknown method", with(base, [](Entry& e) { e.method = 12; }), "zip: unsupported compression algorithm"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_failure(zipwrite::archive({c.entry})), c.error) << c.what;
    }
}

TEST(ZipReader, RefusesBrokenArchives) {
    std::string good = zipwrite::archive({{"a.txt", std::string(3000, 'q')}});
    std::string truncated_data = good;
    // Cut the compressed stream short while the directory still claims the full size.
    std::size_t data_start = 30 + 5;
    truncated_data[data_start] = char(0xFF);
    std::string directory_beyond_end = good;
    directory_beyond_end[good.size() - 6] = char(0x7F);  // offset of the central directory
    std::string local_header_moved = good;
    local_header_moved[0] = 'X';

    EXPECT_NE(read_failure("not an archive at all"), "");
    EXPECT_EQ(read_failure(""), "zip: not a valid zip file");
    EXPECT_EQ(read_failure(good.substr(0, good.size() - 3)), "zip: not a valid zip file");
    EXPECT_EQ(read_failure(directory_beyond_end), "zip: not a valid zip file");
    EXPECT_EQ(read_failure(local_header_moved), "zip: not a valid zip file");
    EXPECT_NE(read_failure(truncated_data), "");
}

TEST(ZipReader, TakesSizesAndOffsetFromTheZip64Field) {
    Entry first{"first", "one"};
    Entry big{"second", std::string(1000, 'z')};
    big.zip64 = true;
    std::string archive = zipwrite::archive({first, big});
    ZipReader reader(archive);
    ASSERT_EQ(reader.entries().size(), 2u);
    EXPECT_EQ(reader.entries()[1].uncompressed_size, 1000u);
    EXPECT_GT(reader.entries()[1].local_header_offset, 0u);
    EXPECT_EQ(read_all(reader, reader.entries()[1]), std::string(1000, 'z'));
}

TEST(ZipReader, KnowsDirectoriesAndLinksByCreatorAndAttributes) {
    struct Case {
        std::uint16_t made_by;
        std::uint32_t attributes;
        const char* name;
        bool directory, symlink;
    };
    const Case cases[] = {
        {3 << 8, 0120777u << 16, "link", false, true},     // Unix symbolic link
        {19 << 8, 0120777u << 16, "link", false, true},    // macOS symbolic link
        {3 << 8, 0040755u << 16, "dir", true, false},      // Unix directory without slash
        {3 << 8, 0100644u << 16, "dir/", true, false},     // the slash alone decides
        {0 << 8, 0x10, "dosdir", true, false},             // MS-DOS directory bit
        {11 << 8, 0x10, "ntfsdir", true, false},
        {0 << 8, 0120777u << 16, "notlink", false, false}, // Unix type bits mean nothing on FAT
        {3 << 8, 0100644u << 16, "file", false, false},
    };
    for (const auto& c : cases) {
        ZipEntry entry;
        entry.version_made_by = c.made_by;
        entry.external_attributes = c.attributes;
        entry.name = c.name;
        EXPECT_EQ(entry.is_directory(), c.directory) << c.name << " made by " << (c.made_by >> 8);
        EXPECT_EQ(entry.is_symlink(), c.symlink) << c.name << " made by " << (c.made_by >> 8);
    }
}

// The real zip program as the peer: directory entries, a symbolic link, deflated text.
TEST(ZipReader, ReadsAnArchiveMadeByInfoZip) {
    ASSERT_EQ(std::system("command -v zip >/dev/null 2>&1"), 0) << "zip is not installed";
    fs::path dir = fs::temp_directory_path() / ("zip-reader-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "tree" / "sub");
    std::string text;
    for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i) + "\n";
    std::ofstream(dir / "tree" / "sub" / "text.txt") << text;
    fs::create_symlink("sub/text.txt", dir / "tree" / "link");
    std::string command = "cd '" + dir.string() + "' && zip -q -r -y out.zip tree";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(dir / "out.zip", std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    std::string archive = bytes.str();

    ZipReader reader(archive);
    bool saw_directory = false, saw_link = false, saw_text = false;
    for (const auto& entry : reader.entries()) {
        if (entry.name == "tree/sub/") saw_directory = entry.is_directory();
        if (entry.name == "tree/link") saw_link = entry.is_symlink();
        if (entry.name == "tree/sub/text.txt") {
            saw_text = true;
            EXPECT_EQ(entry.method, 8);
            EXPECT_EQ(read_all(reader, entry), text);
        }
    }
    EXPECT_TRUE(saw_directory);
    EXPECT_TRUE(saw_link);
    EXPECT_TRUE(saw_text);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace calvorinth
