// Archives from outside (the Platform-Tools download, the embedded package) through the common
// ZIP reader in memory, then, for archives that read cleanly and are small, through the
// launcher's guarded extraction into a scratch folder that nothing may leave.

#include "common/zip_reader.hpp"
#include "expect.hpp"
#include "extract.hpp"
#include "zip_names.hpp"

#include <zlib.h>

#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <set>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;
using calvorinth::ZipEntry;
using calvorinth::ZipError;
using calvorinth::ZipReader;
using calvorinth::launcher::cleanZipPath;
using calvorinth::launcher::extractZip;
using calvorinth::launcher::foldedName;
using calvorinth::launcher::windowsReservedElement;

// What one input may inflate in all before the harness stops reading (a time budget, not a
// finding: a small archive can declare and hold far more).
constexpr std::uint64_t kReadBudget = 16u << 20;
// Archives extracted to disk: at most this much declared in all, to keep runs fast.
constexpr std::uint64_t kExtractBudget = 1u << 20;

void check_clean_path(std::string_view name) {
    const std::string cleaned = cleanZipPath(name);
    FUZZ_EXPECT(!cleaned.empty());
    FUZZ_EXPECT(cleaned.find('\\') == std::string::npos && cleaned.front() != '/');
    FUZZ_EXPECT(cleanZipPath(cleaned) == cleaned);
    if (cleaned == ".") return;
    bool climbing = true;  // ".." only ever leads the path
    std::string_view rest = cleaned;
    while (true) {
        const std::size_t slash = rest.find('/');
        const std::string_view element = rest.substr(0, slash);
        FUZZ_EXPECT(!element.empty() && element != ".");
        if (element != "..") climbing = false;
        FUZZ_EXPECT(element != ".." || climbing);
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
}

// Reads the entry to its end; true when the reader accepted the data. The reader never hands
// out more than the declared size, and data it accepts matches the declared CRC-32.
bool read_entry(const ZipReader& reader, const ZipEntry& entry, std::uint64_t& budget) {
    try {
        auto data = reader.open(entry);
        std::array<char, 4093> buffer;  // odd on purpose: reads end mid-block
        std::uint64_t produced = 0;
        auto crc = crc32(0, nullptr, 0);
        while (true) {
            const std::size_t n = data.read(buffer.data(), buffer.size());
            if (n == 0) break;
            FUZZ_EXPECT(n <= buffer.size());
            produced += n;
            FUZZ_EXPECT(produced <= entry.uncompressed_size);
            crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(n));
            if (n > budget) return false;
            budget -= n;
        }
        FUZZ_EXPECT(produced == entry.uncompressed_size);
        FUZZ_EXPECT(static_cast<std::uint32_t>(crc) == entry.crc32);
        return true;
    } catch (const ZipError& error) {
        FUZZ_EXPECT(std::string_view(error.what()).starts_with("zip: "));
        return false;
    }
}

// sandbox/a/b/out: an entry that climbs out of `out` would show up beside it.
struct Scratch {
    fs::path sandbox;
    fs::path out;
    Scratch() {
        sandbox = fs::temp_directory_path() / ("calvorinth-fuzz-zip-" + std::to_string(::getpid()));
        out = sandbox / "a" / "b" / "out";
    }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(sandbox, ignored);
    }
};

void check_extraction(std::string_view archive) {
    static const Scratch scratch;
    std::error_code ec;
    fs::remove_all(scratch.sandbox, ec);
    fs::create_directories(scratch.out, ec);
    FUZZ_EXPECT(!ec);

    extractZip(archive, scratch.out);

    // Only the way down to `out` exists outside it, and nothing inside is a link.
    for (fs::path level = scratch.sandbox; level != scratch.out;) {
        std::vector<fs::path> children;
        for (const auto& child : fs::directory_iterator(level)) children.push_back(child.path());
        FUZZ_EXPECT(children.size() == 1);
        const fs::path next = scratch.out.lexically_relative(level).begin()->native();
        FUZZ_EXPECT(children[0] == level / next);
        level /= next;
    }
    // Every name could be stored on Windows, and no two files would be one file there.
    std::set<std::string> files;
    for (const auto& item : fs::recursive_directory_iterator(scratch.out)) {
        FUZZ_EXPECT(!item.is_symlink());
        FUZZ_EXPECT(item.is_regular_file() || item.is_directory());
        const fs::path relative = item.path().lexically_relative(scratch.out);
        for (const auto& element : relative) FUZZ_EXPECT(!windowsReservedElement(element.string()));
        if (item.is_regular_file()) FUZZ_EXPECT(files.insert(foldedName(relative.string())).second);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view archive(reinterpret_cast<const char*>(data), size);
    check_clean_path(archive.substr(0, 4096));

    std::uint64_t declared = 0;
    bool clean = true;
    try {
        const ZipReader reader(archive);
        std::uint64_t budget = kReadBudget;
        for (const ZipEntry& entry : reader.entries()) {
            check_clean_path(entry.name);
            declared += std::min<std::uint64_t>(entry.uncompressed_size, kExtractBudget + 1);
            if (!read_entry(reader, entry, budget)) clean = false;
        }
    } catch (const ZipError& error) {
        FUZZ_EXPECT(std::string_view(error.what()).starts_with("zip: "));
        return 0;
    }
    if (clean && declared <= kExtractBudget) check_extraction(archive);
    return 0;
}
