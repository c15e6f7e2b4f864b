#include "common/zip_reader.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

namespace {
namespace fs = std::filesystem;

struct Folder {
    fs::path path = fs::temp_directory_path() / ("packer-test-" + std::to_string(::getpid()));
    Folder() {
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~Folder() { fs::remove_all(path); }
    fs::path write(const std::string& name, const std::string& text) {
        std::ofstream(path / name, std::ios::binary) << text;
        return path / name;
    }
    int pack(const std::string& list) {
        write("files.list", list);
        std::string command = std::string(PACKER) + " '" + (path / "out.zip").string() + "' '" +
                              (path / "files.list").string() + "' >/dev/null 2>&1";
        return std::system(command.c_str());
    }
};

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(Packer, WritesDeflatedOwnerOnlyEntriesWithoutFolders) {
    Folder f;
    std::string big(100000, 'b');
    f.write("a.txt", "alpha");
    f.write("b.bin", big);
    ASSERT_EQ(f.pack("bridge.exe\t" + (f.path / "a.txt").string() + "\nvendor/deep/b.bin\t" +
                     (f.path / "b.bin").string() + "\n"),
              0);
    std::string archive = slurp(f.path / "out.zip");
    calvorinth::ZipReader reader(archive);
    ASSERT_EQ(reader.entries().size(), 2u);
    for (const auto& entry : reader.entries()) {
        EXPECT_EQ(entry.method, 8) << entry.name;
        EXPECT_FALSE(entry.is_directory());
        EXPECT_EQ(entry.version_made_by >> 8, 3);
        EXPECT_EQ(entry.external_attributes >> 16, 0100600u);
    }
    EXPECT_EQ(reader.entries()[1].name, "vendor/deep/b.bin");
    EXPECT_LT(reader.entries()[1].compressed_size, 1000u);

    // Info-ZIP agrees: the archive tests clean and lists no directory entries.
    if (std::system("command -v unzip >/dev/null 2>&1") == 0) {
        std::string command = "unzip -tq '" + (f.path / "out.zip").string() + "' >/dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0);
        command = "zipinfo '" + (f.path / "out.zip").string() + "' > '" + (f.path / "info.txt").string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
        std::string info = slurp(f.path / "info.txt");
        EXPECT_NE(info.find("-rw-------"), std::string::npos) << info;
        EXPECT_EQ(info.find("drw"), std::string::npos) << info;
        EXPECT_NE(info.find("defN"), std::string::npos) << info;
    }
}

TEST(Packer, RefusesNamesTheInstallerWouldRefuse) {
    Folder f;
    fs::path a = f.write("a.txt", "alpha");
    for (std::string name : {"../x", "/x", "C:/x", "a\\b", "a//b", "dir/", "x/./y"}) {
        EXPECT_NE(f.pack(name + "\t" + a.string() + "\n"), 0) << name;
    }
    EXPECT_NE(f.pack("x\t" + a.string() + "\nx\t" + a.string() + "\n"), 0);  // twice the same name
    EXPECT_NE(f.pack("x\t" + (f.path / "missing").string() + "\n"), 0);
}

}  // namespace
