// The checked unpacking of Google's Platform-Tools archive, the move into place and the download
// around them, with archives written by Python's zipfile (hostile ones included), real folders
// and a scripted transfer.
#include "failure.hpp"
#include "harness.hpp"
#include "platform_tools.hpp"
#include "platform_tools_download.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <vector>

namespace calvorinth::bridge {
namespace {

namespace fs = std::filesystem;

// Writes a ZIP with Python: `entries` is a Python list expression of (name, data, kind)
// tuples, kind "file", "dir" or "link".
fs::path make_zip(const fs::path& dir, const std::string& name, const std::string& entries, bool deflate = false) {
    const fs::path zip = dir / name;
    const fs::path script = dir / (name + ".py");
    testing::write_text(script, "import zipfile, sys, warnings\nwarnings.simplefilter('ignore')\n"
                                "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile." +
                                    std::string(deflate ? "ZIP_DEFLATED" : "ZIP_STORED") +
                                    ")\n"
                                    "for name, data, kind in " +
                                    entries +
                                    ":\n"
                                    "    info = zipfile.ZipInfo(name)\n"
                                    "    info.create_system = 3\n"
                                    "    info.external_attr = ((0o120777 if kind == 'link' else 0o40755 if kind == 'dir' "
                                    "else 0o100644) << 16)\n"
                                    "    info.compress_type = z.compression\n"
                                    "    z.writestr(info, data)\n"
                                    "z.close()\n");
    if (std::system(("python3 '" + script.string() + "' '" + zip.string() + "'").c_str()) != 0)
        throw std::runtime_error("python3 could not write " + zip.string());
    return zip;
}

const std::string kComplete =
    "('platform-tools/', b'', 'dir'), ('platform-tools/adb.exe', b'MZ adb', 'file'), "
    "('platform-tools/AdbWinApi.dll', b'MZ api', 'file'), ('platform-tools/AdbWinUsbApi.dll', b'MZ usb', 'file'), "
    "('platform-tools/lib64/libc++.so', b'lib', 'file')";

class PlatformTools : public ::testing::Test {
protected:
    fs::path dir = testing::fresh_dir("pt-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    ~PlatformTools() override { fs::remove_all(dir); }
    std::string failure_of(const fs::path& zip, const fs::path& destination) {
        try {
            unpack_platform_tools(zip, destination);
        } catch (const UserFailure& failure) {
            return failure.what();
        }
        return "(unpacked)";
    }
};

TEST_F(PlatformTools, UnpacksACompleteArchive) {
    for (bool deflate : {false, true}) {
        const fs::path zip = make_zip(dir, deflate ? "deflated.zip" : "stored.zip", "[" + kComplete + "]", deflate);
        const fs::path out = dir / (deflate ? "out-deflated" : "out-stored");
        EXPECT_EQ(unpack_platform_tools(zip, out), out / "platform-tools");
        std::string adb;
        ASSERT_TRUE(read_file(out / "platform-tools" / "adb.exe", adb));
        EXPECT_EQ(adb, "MZ adb");
        EXPECT_TRUE(fs::is_regular_file(out / "platform-tools" / "lib64" / "libc++.so"));
    }
}

TEST_F(PlatformTools, RefusesHostileArchivesBeforeWritingAnything) {
    const std::string unsafe = "Struktur arsip Platform-Tools tidak aman atau tidak dikenali.";
    struct Case {
        const char* what;
        std::string entries;
        std::string error;
    };
    const Case cases[] = {
        {"a parent segment", "[" + kComplete + ", ('platform-tools/../x', b'x', 'file')]", unsafe},
        {"outside the folder", "[" + kComplete + ", ('other/adb.exe', b'x', 'file')]", unsafe},
        {"a folder whose name only begins alike", "[" + kComplete + ", ('platform-tools2/x', b'x', 'file')]", unsafe},
        {"an absolute name", "[" + kComplete + ", ('/platform-tools/x', b'x', 'file')]", unsafe},
        {"a backslash", "[" + kComplete + ", ('platform-tools\\\\x.dll', b'x', 'file')]", unsafe},
        {"a colon", "[" + kComplete + ", ('platform-tools/c:x', b'x', 'file')]", unsafe},
        {"a symbolic link", "[" + kComplete + ", ('platform-tools/link', b'/etc/passwd', 'link')]", unsafe},
        {"a duplicate", "[" + kComplete + ", ('platform-tools/adb.exe', b'other', 'file')]", unsafe},
        {"no AdbWinUsbApi.dll",
         "[('platform-tools/adb.exe', b'MZ', 'file'), ('platform-tools/AdbWinApi.dll', b'MZ', 'file')]",
         "ADB atau DLL pendamping tidak lengkap dalam arsip."},
        {"too many entries", "[" + kComplete + "] + [('platform-tools/f%d' % i, b'', 'file') for i in range(1997)]",
         "Arsip Platform-Tools terlalu besar."},
    };
    for (const auto& c : cases) {
        const fs::path zip = make_zip(dir, "case.zip", c.entries);
        const fs::path out = dir / "out";
        EXPECT_EQ(failure_of(zip, out), c.error) << c.what;
        EXPECT_FALSE(fs::exists(out)) << c.what << ": something was written";
        fs::remove(zip);
    }
    // 1996 extra entries (2000 in all) are still accepted.
    const fs::path most = make_zip(dir, "most.zip", "[" + kComplete + "] + [('platform-tools/f%d' % i, b'', 'file') for i in range(1995)]");
    EXPECT_EQ(failure_of(most, dir / "most"), "(unpacked)");
}

TEST_F(PlatformTools, RefusesDamagedAndOversizedArchives) {
    // A flipped byte in a stored entry's data: the checksum fails before anything is written.
    const fs::path zip = make_zip(dir, "damaged.zip", "[" + kComplete + ", ('platform-tools/zz.bin', b'ABCDEFGH' * 64, 'file')]");
    std::string bytes;
    ASSERT_TRUE(read_file(zip, bytes));
    const auto at = bytes.find("ABCDEFGH");
    ASSERT_NE(at, std::string::npos);
    bytes[at + 3] = 'x';
    testing::write_text(zip, bytes);
    EXPECT_EQ(failure_of(zip, dir / "out"), "Arsip Platform-Tools rusak. Coba unduh ulang.");
    EXPECT_FALSE(fs::exists(dir / "out"));

    testing::write_text(dir / "text.zip", "not an archive");
    EXPECT_EQ(failure_of(dir / "text.zip", dir / "out"), "Arsip Platform-Tools rusak. Coba unduh ulang.");

    // Declared sizes past 500 MiB in all (zeros, so the archive itself stays small).
    const fs::path big = make_zip(dir, "big.zip", "[" + kComplete + ", ('platform-tools/zeros', bytes(501 * 1024 * 1024), 'file')]", true);
    EXPECT_EQ(failure_of(big, dir / "out"), "Arsip Platform-Tools terlalu besar.");
    EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST_F(PlatformTools, InstallKeepsTheOldFolderUntilTheNewOneIsInPlace) {
    const fs::path tools = dir / "tools";
    testing::write_text(tools / "platform-tools" / "adb.exe", "old");
    testing::write_text(dir / "new" / "platform-tools" / "adb.exe", "new");
    EXPECT_EQ(install_platform_tools(tools, dir / "new" / "platform-tools", "1700000000000000000"), tools / "platform-tools");
    std::string text;
    ASSERT_TRUE(read_file(tools / "platform-tools" / "adb.exe", text));
    EXPECT_EQ(text, "new");
    ASSERT_TRUE(read_file(tools / "platform-tools-replaced-1700000000000000000" / "adb.exe", text));
    EXPECT_EQ(text, "old");

    // The new folder cannot be moved in: the old one goes back before the failure is told.
    std::string failure;
    try {
        install_platform_tools(tools, dir / "missing" / "platform-tools", "1700000000000000001");
    } catch (const UserFailure& e) {
        failure = e.what();
    }
    EXPECT_EQ(failure.rfind("Folder platform-tools baru tidak dapat dipasang.", 0), 0u) << failure;
    ASSERT_TRUE(read_file(tools / "platform-tools" / "adb.exe", text));
    EXPECT_EQ(text, "new");
    EXPECT_FALSE(fs::exists(tools / "platform-tools-replaced-1700000000000000001"));

    // Nothing there before: the new folder simply arrives.
    const fs::path fresh = dir / "fresh-tools";
    fs::create_directories(fresh);
    testing::write_text(dir / "n2" / "platform-tools" / "adb.exe", "n2");
    EXPECT_EQ(install_platform_tools(fresh, dir / "n2" / "platform-tools", "1"), fresh / "platform-tools");
    EXPECT_TRUE(fs::is_regular_file(fresh / "platform-tools" / "adb.exe"));
}

// A transfer as WinHTTP's performs it: the answer's head, then the body piece by piece into the
// request's sink, whose error ends the exchange with its text.
struct ScriptedTransfer {
    std::string body;
    int status = 200;
    std::optional<std::string> failure;
    std::size_t repeat = 1;  // the body sent this many times
    std::vector<std::string> asked;

    Result<HttpReply> operator()(const HttpRequest& request) {
        asked.push_back(request.url);
        EXPECT_FALSE(request.followRedirects) << "a redirection is an answer of its own";
        EXPECT_EQ(request.timeout, std::chrono::milliseconds(45000));
        if (failure) return Failed{*failure};
        HttpReply reply;
        reply.status = status;
        for (std::size_t i = 0; i < repeat && reply.bodySize < request.bodyLimit; ++i) {
            for (std::size_t at = 0; at < body.size(); at += 64 * 1024) {
                std::string_view piece = std::string_view(body).substr(at, 64 * 1024);
                reply.bodySize += piece.size();
                if (Error error = request.sink(piece)) return Failed{*error};
            }
        }
        return reply;
    }
};

TEST_F(PlatformTools, DownloadChecksEverythingBeforeTheOldFolderMovesAside) {
    std::string good;
    ASSERT_TRUE(read_file(make_zip(dir, "good.zip", "[" + kComplete + "]"), good));
    std::string damaged = good;
    damaged[damaged.find("MZ usb") + 1] = 'x';
    const std::string url(kPlatformToolsDownload);

    struct Case {
        const char* what;
        ScriptedTransfer transfer;
        bool adb_runs;
        std::string error;  // empty: installed
    };
    std::vector<Case> cases = {
        {"redirected elsewhere", {"", 302}, true, "Alamat unduhan berubah; gunakan unduhan manual dari situs resmi."},
        {"moved for good", {"", 301}, true, "Alamat unduhan berubah; gunakan unduhan manual dari situs resmi."},
        {"not found", {"", 404}, true, "Unduhan Platform-Tools gagal: HTTP 404."},
        {"no connection", {"", 0, "request: The connection was refused (WinHTTP 12029)"}, true,
         "request: The connection was refused (WinHTTP 12029)"},
        {"past 150 MiB", {std::string(1 << 20, 'z'), 200, std::nullopt, 151}, true, "Ukuran unduhan melampaui batas."},
        {"a damaged archive", {damaged}, true, "Arsip Platform-Tools rusak. Coba unduh ulang."},
        {"an ADB that does not run", {good}, false,
         "ADB terunduh tetapi tidak dapat dijalankan. Periksa dukungan Windows atau blokir antivirus."},
        {"a good download", {good}, true, ""},
    };
    const fs::path root = dir / "app";
    testing::write_text(root / "tools" / "platform-tools" / "adb.exe", "old");
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> lines;
        std::vector<fs::path> tried;
        PlatformToolsSource source;
        source.fetch = std::ref(c.transfer);
        std::string error;
        fs::path adb;
        try {
            adb = download_platform_tools(
                root, source, [&](const std::string& text) { lines.push_back(text); },
                [&](const fs::path& path) {
                    tried.push_back(path);
                    return c.adb_runs;
                });
        } catch (const UserFailure& failure) {
            error = failure.what();
        }
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(c.transfer.asked, std::vector<std::string>{url});
        EXPECT_EQ(lines, std::vector<std::string>{"Mengunduh Platform-Tools resmi Google. Tunggu hingga selesai..."});
        // The download's own folder is gone however it ended.
        for (const auto& entry : fs::directory_iterator(root / "tools")) {
            EXPECT_EQ(entry.path().filename().string().rfind(".adb-download-", 0), std::string::npos) << entry.path();
        }
        std::string text;
        ASSERT_TRUE(read_file(root / "tools" / "platform-tools" / "adb.exe", text));
        if (!c.error.empty()) {
            EXPECT_EQ(text, "old") << "a failed attempt leaves the ADB the user had";
            continue;
        }
        EXPECT_EQ(adb, root / "tools" / "platform-tools" / "adb.exe");
        EXPECT_EQ(text, "MZ adb");
        ASSERT_EQ(tried.size(), 1u);
        EXPECT_EQ(tried[0].filename(), "adb.exe");
        int aside = 0;
        for (const auto& entry : fs::directory_iterator(root / "tools")) {
            if (entry.path().filename().string().rfind("platform-tools-replaced-", 0) != 0) continue;
            ++aside;
            ASSERT_TRUE(read_file(entry.path() / "adb.exe", text));
            EXPECT_EQ(text, "old");
        }
        EXPECT_EQ(aside, 1);
    }
}

}  // namespace
}  // namespace calvorinth::bridge
