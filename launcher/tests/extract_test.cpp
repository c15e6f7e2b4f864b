#include "extract.hpp"

#include "temp_dir.hpp"
#include "zip_writer.hpp"

#include <gtest/gtest.h>

namespace calvorinth::launcher {
namespace {
namespace fs = std::filesystem;
using test::slurp;
using test::TempDir;
using zipwrite::Entry;

Entry declared(std::string name, std::uint64_t size) {
    Entry entry{std::move(name), "small"};
    entry.declared_size = size;
    return entry;
}

TEST(CleanZipPath, CleansLexically) {
    const std::pair<const char*, const char*> cases[] = {
        {"a/b", "a/b"},         {"a\\b", "a/b"},     {"a//b/./c", "a/b/c"}, {"a/../b", "b"},
        {"a/../../x", "../x"},  {"..", ".."},        {"./", "."},           {"", "."},
        {"a/b/../../..", ".."}, {"../a/../b", "../b"},
    };
    for (const auto& [name, cleaned] : cases) EXPECT_EQ(cleanZipPath(name), cleaned) << name;
}

TEST(ExtractZip, RefusesNamesOutsideTheFolderAndLinks) {
    Entry link{"docs/link", "target"};
    link.external_attributes = 0120777u << 16;
    struct Case {
        Entry entry;
        std::string error;
    };
    const Case cases[] = {
        {{"a/../../x", "x"}, "Jalur ZIP ditolak: a/../../x"},
        {{"C:/x", "x"}, "Jalur ZIP ditolak: C:/x"},
        {{"/x", "x"}, "Jalur ZIP ditolak: /x"},
        {{"\\x", "x"}, "Jalur ZIP ditolak: /x"},
        {{"x:y", "x"}, "Jalur ZIP ditolak: x:y"},
        {{"a\\..\\..\\x", "x"}, "Jalur ZIP ditolak: a/../../x"},
        {{"..", "x"}, "Jalur ZIP ditolak: .."},
        {{"", "x"}, "Jalur ZIP ditolak: "},
        {link, "Jalur ZIP ditolak: docs/link"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        fs::path destination = dir.path() / "out";
        std::string archive = zipwrite::archive({{"first.txt", "kept"}, c.entry, {"after.txt", "never"}});
        EXPECT_EQ(extractZip(archive, destination), c.error) << c.entry.name;
        // Entries before the refused one are on disk; nothing after it, nothing outside.
        EXPECT_EQ(slurp(destination / "first.txt"), "kept");
        EXPECT_FALSE(fs::exists(destination / "after.txt"));
        EXPECT_FALSE(fs::exists(dir.path() / "x"));
    }
}

// Names Windows cannot hold as files of their own. The first entry is on disk, the refused one
// and everything after it are not.
TEST(ExtractZip, RefusesNamesWindowsCannotHold) {
    const std::pair<std::string, std::string> cases[] = {
        {"CON", "CON"},
        {"docs/nul", "docs/nul"},
        {"Aux.tar.gz", "Aux.tar.gz"},
        {"com1.txt", "com1.txt"},
        {"LPT9", "LPT9"},
        {"lpt0.log", "lpt0.log"},
        {"COM\xC2\xB9", "COM\xC2\xB9"},
        {"CONIN$", "CONIN$"},
        {"x/conout$.txt", "x/conout$.txt"},
        {"nul .txt", "nul .txt"},
        {"prn/inside.txt", "prn/inside.txt"},
        {"ends-with-dot.", "ends-with-dot."},
        {"ends-with-space ", "ends-with-space "},
        {"dir./y.txt", "dir./y.txt"},
        {"...", "..."},
        {std::string("cut\0short/x.txt", 15), "cut\xEF\xBF\xBDshort/x.txt"},  // a NUL would end the message
        {"tab\there", "tab\xEF\xBF\xBDhere"},
        {"what?.txt", "what?.txt"},
        {"a/<b>", "a/<b>"},
        {"pipe|d", "pipe|d"},
        {"star*", "star*"},
        {"quo\"te", "quo\"te"},
        {"bad\xFF.txt", "bad\xEF\xBF\xBD.txt"},
        {"half\xC3", "half\xEF\xBF\xBD"},
        {"FIRST.TXT", "FIRST.TXT"},
        {"first.txt", "first.txt"},
        {"./First.txt", "./First.txt"},
        {"\xC3\x84rger.txt", "\xC3\x84rger.txt"},  // after "ärger.txt": differs in case only
    };
    for (const auto& [name, shown] : cases) {
        TempDir dir;
        fs::path destination = dir.path() / "out";
        std::string archive = zipwrite::archive(
            {{"first.txt", "kept"}, {"\xC3\xA4rger.txt", "kept"}, {name, "x"}, {"after.txt", "never"}});
        EXPECT_EQ(extractZip(archive, destination), "Jalur ZIP ditolak: " + shown) << name;
        EXPECT_EQ(slurp(destination / "first.txt"), "kept") << name;
        EXPECT_FALSE(fs::exists(destination / "after.txt")) << name;
    }
}

TEST(ExtractZip, AcceptsNamesThatOnlyLookReserved) {
    TempDir dir;
    const char* names[] = {"CONSOLE.txt", "COM10", "LPT", "nul_file", "a.b.c", ".hidden", "COMa", "my con.txt",
                           "Sub/aux-notes", "x/first.txt", "stra\xC3\x9F" "e", "strasse"};
    std::vector<Entry> entries;
    for (const char* name : names) entries.push_back({name, name});
    ASSERT_EQ(extractZip(zipwrite::archive(entries), dir.path()), std::nullopt);
    for (const char* name : names) EXPECT_EQ(slurp(dir.path() / name), name);
}

// The number of entries is bounded before anything is written.
TEST(ExtractZip, BoundsTheNumberOfEntries) {
    auto folders = [](std::size_t count) {
        std::vector<Entry> entries;
        for (std::size_t i = 0; i < count; ++i) entries.push_back({"d/" + std::to_string(i) + "/", ""});
        return entries;
    };
    TempDir over;
    EXPECT_EQ(extractZip(zipwrite::archive(folders(kZipEntryCountLimit + 1)), over.path() / "out"),
              "ZIP melebihi batas");
    EXPECT_FALSE(fs::exists(over.path() / "out"));
    TempDir at;
    ASSERT_EQ(extractZip(zipwrite::archive(folders(kZipEntryCountLimit)), at.path()), std::nullopt);
    EXPECT_TRUE(fs::is_directory(at.path() / "d" / std::to_string(kZipEntryCountLimit - 1)));
}

TEST(ExtractZip, AcceptsBackslashesAndInnerParentSteps) {
    TempDir dir;
    Entry folder{"empty/dir/", ""};
    std::string archive =
        zipwrite::archive({{"bin\\tool.txt", "tool"}, {"a/../b.txt", "b"}, folder, {"vendor/x/y.js", "y"}});
    ASSERT_EQ(extractZip(archive, dir.path()), std::nullopt);
    EXPECT_EQ(slurp(dir.path() / "bin" / "tool.txt"), "tool");
    EXPECT_EQ(slurp(dir.path() / "b.txt"), "b");
    EXPECT_TRUE(fs::is_directory(dir.path() / "empty" / "dir"));
    EXPECT_EQ(slurp(dir.path() / "vendor" / "x" / "y.js"), "y");
    EXPECT_EQ(test::mode(dir.path() / "vendor" / "x" / "y.js"), 0600u);
    EXPECT_EQ(test::mode(dir.path() / "vendor" / "x"), 0700u);
}

// Sizes are only declared: the limits are checked before an entry's data is read, so an
// accepted file entry fails later, at its data, with the reader's own text. Directory entries
// count towards the total without any data.
TEST(ExtractZip, EnforcesTheDeclaredSizeLimits) {
    const std::uint64_t total = kZipTotalLimit, entry = kZipEntryLimit;
    auto folder = [](const char* name, std::uint64_t size) {
        Entry e{name, ""};
        e.declared_size = size;
        return e;
    };
    const std::string accepted = "zip: entry is shorter than its declared size";
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        std::string error;
    };
    const Case cases[] = {
        {"total exactly at the limit",
         {folder("p1/", entry), folder("p2/", entry), declared("c", total - 2 * entry)}, accepted},
        {"total one byte over",
         {folder("p1/", entry), folder("p2/", entry), declared("c", total - 2 * entry + 1)}, "ZIP melebihi batas"},
        {"entry exactly at the limit", {declared("a", entry)}, accepted},
        {"entry one byte over", {declared("a", entry + 1)}, "ZIP melebihi batas"},
        {"a folder over the entry limit", {folder("p/", entry + 1)}, "ZIP melebihi batas"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        EXPECT_EQ(extractZip(zipwrite::archive(c.entries), dir.path()), c.error) << c.what;
    }
}

TEST(ExtractZip, FailsOnDataThatDisagreesWithTheDirectory) {
    Entry longer{"long.txt", "0123456789"};
    longer.declared_size = 4;
    Entry badCrc{"crc.txt", "0123456789"};
    badCrc.declared_crc = 1;
    Entry stored{"stored.txt", "0123456789"};
    stored.method = 0;
    stored.declared_size = 9;
    const std::pair<Entry, const char*> cases[] = {
        {longer, "zip: entry is longer than its declared size"},
        {badCrc, "zip: checksum error"},
        {stored, "zip: entry is longer than its declared size"},
    };
    for (const auto& [entry, error] : cases) {
        TempDir dir;
        EXPECT_EQ(extractZip(zipwrite::archive({entry}), dir.path()), error) << entry.name;
    }
    TempDir dir;
    EXPECT_EQ(extractZip("PK\x05\x06 definitely not", dir.path()), "zip: not a valid zip file");
}

}  // namespace
}  // namespace calvorinth::launcher
