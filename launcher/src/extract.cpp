#include "extract.hpp"

#include "files.hpp"
#include "zip_names.hpp"

#include "common/text.hpp"
#include "common/zip_reader.hpp"

#include <algorithm>
#include <fstream>
#include <unordered_set>
#include <vector>

namespace calvorinth::launcher {
namespace fs = std::filesystem;

std::string cleanZipPath(std::string_view name) {
    std::vector<std::string_view> elements;
    std::string slashed(name);
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    std::string_view rest = slashed;
    while (!rest.empty()) {
        std::size_t slash = rest.find('/');
        std::string_view element = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (element.empty() || element == ".") continue;
        if (element == ".." && !elements.empty() && elements.back() != "..") {
            elements.pop_back();
        } else {
            elements.push_back(element);
        }
    }
    if (elements.empty()) return ".";
    std::string out;
    for (auto element : elements) {
        if (!out.empty()) out.push_back('/');
        out.append(element);
    }
    return out;
}

namespace {

// The name as the refusal shows it: bytes that are not UTF-8, and control characters (a NUL
// would end the message), as U+FFFD.
std::string shownName(std::string_view name) {
    std::string shown;
    for (char c : utf8_with_replacement(name)) {
        if (static_cast<unsigned char>(c) < 0x20) shown += "\xEF\xBF\xBD";
        else shown.push_back(c);
    }
    return shown;
}

bool reservedElement(std::string_view cleaned) {
    while (!cleaned.empty()) {
        std::size_t slash = cleaned.find('/');
        if (windowsReservedElement(cleaned.substr(0, slash))) return true;
        cleaned = slash == std::string_view::npos ? std::string_view() : cleaned.substr(slash + 1);
    }
    return false;
}

bool refusedName(const std::string& name, const std::string& cleaned, const ZipEntry& entry) {
    return name.empty() || name.front() == '/' || name.find(':') != std::string::npos || cleaned == ".." ||
           cleaned.starts_with("../") || entry.is_symlink() || reservedElement(cleaned);
}

fs::path joinClean(const fs::path& destination, const std::string& cleaned) {
    fs::path target = destination;
    if (cleaned == ".") return target;
    std::string_view rest = cleaned;
    while (!rest.empty()) {
        std::size_t slash = rest.find('/');
        target /= fs::path(std::u8string(reinterpret_cast<const char8_t*>(rest.data()),
                                         slash == std::string_view::npos ? rest.size() : slash));
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    }
    return target;
}

// Copies at most the declared size plus one byte: the reader refuses anything beyond the
// declared size, so a lying entry cannot fill the disk.
Error copyEntry(ZipEntryReader& data, std::ofstream& file, std::uint64_t declared) {
    std::vector<char> buffer(256 * 1024);
    std::uint64_t left = declared + 1;
    try {
        while (left > 0) {
            std::size_t n = data.read(buffer.data(), std::size_t(std::min<std::uint64_t>(buffer.size(), left)));
            if (n == 0) return std::nullopt;
            file.write(buffer.data(), std::streamsize(n));
            if (!file) return std::string("write failed");
            left -= n;
        }
    } catch (const ZipError& error) {
        return std::string(error.what());
    }
    return std::nullopt;
}

}  // namespace

Error extractZip(std::string_view archive, const fs::path& destination) {
    try {
        ZipReader reader(archive);
        if (reader.entries().size() > kZipEntryCountLimit) return "ZIP melebihi batas";
        std::uint64_t total = 0;
        std::unordered_set<std::string> taken;  // cleaned paths as Windows compares them
        for (const ZipEntry& entry : reader.entries()) {
            std::string name = entry.name;
            std::replace(name.begin(), name.end(), '\\', '/');
            // A name that is not UTF-8 has no Windows path.
            if (utf8_with_replacement(name) != name) return "Jalur ZIP ditolak: " + shownName(name);
            std::string cleaned = cleanZipPath(name);
            if (refusedName(name, cleaned, entry)) return "Jalur ZIP ditolak: " + shownName(name);
            // Two entries that Windows would store as one file: the second would replace the first.
            if (!taken.insert(foldedName(cleaned)).second) return "Jalur ZIP ditolak: " + shownName(name);
            // The entry's own limit first, so that the running total cannot overflow.
            if (entry.uncompressed_size > kZipEntryLimit) return "ZIP melebihi batas";
            total += entry.uncompressed_size;
            if (total > kZipTotalLimit) return "ZIP melebihi batas";

            fs::path target = joinClean(destination, cleaned);
            if (entry.is_directory()) {
                if (Error error = makeDirectories(target)) return error;
                continue;
            }
            if (Error error = makeDirectories(target.parent_path())) return error;
            ZipEntryReader data = reader.open(entry);
            if (Error error = writeFile(target, "")) return error;
            std::ofstream file(target, std::ios::binary | std::ios::trunc);
            if (!file) return errorText(std::make_error_code(std::errc::permission_denied), target);
            Error copied = copyEntry(data, file, entry.uncompressed_size);
            file.close();
            if (copied) return copied;
            if (!file) return errorText(std::make_error_code(std::errc::io_error), target);
        }
    } catch (const ZipError& error) {
        return std::string(error.what());
    }
    return std::nullopt;
}

}  // namespace calvorinth::launcher
