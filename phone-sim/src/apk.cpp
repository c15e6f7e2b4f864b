#include "apk.hpp"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <regex>
#include <vector>
#include <zlib.h>

namespace calvorinth::phonesim {

namespace {

std::uint16_t le16(const std::string& b, std::size_t at) {
    if (at + 2 > b.size()) return 0;
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}
std::uint32_t le32(const std::string& b, std::size_t at) {
    return static_cast<std::uint32_t>(le16(b, at)) | static_cast<std::uint32_t>(le16(b, at + 2)) << 16;
}

constexpr std::size_t kMaxManifest = 8 << 20;

std::optional<std::string> manifest_bytes(const std::string& zip) {
    // End of central directory: the last "PK\5\6" within the final 64 KiB.
    if (zip.size() < 22) return std::nullopt;
    std::size_t eocd = std::string::npos;
    std::size_t floor = zip.size() > 65557 ? zip.size() - 65557 : 0;
    for (std::size_t i = zip.size() - 22 + 1; i-- > floor;)
        if (zip.compare(i, 4, "PK\x05\x06") == 0) { eocd = i; break; }
    if (eocd == std::string::npos) return std::nullopt;
    std::size_t count = le16(zip, eocd + 10);
    std::size_t at = le32(zip, eocd + 16);
    for (std::size_t n = 0; n < count && at + 46 <= zip.size(); ++n) {
        if (zip.compare(at, 4, "PK\x01\x02") != 0) return std::nullopt;
        std::uint16_t method = le16(zip, at + 10);
        std::uint32_t csize = le32(zip, at + 20), usize = le32(zip, at + 24);
        std::uint16_t name_len = le16(zip, at + 28), extra_len = le16(zip, at + 30), comment_len = le16(zip, at + 32);
        std::uint32_t local = le32(zip, at + 42);
        std::string name = zip.substr(at + 46, name_len);
        at += 46 + name_len + extra_len + comment_len;
        if (name != "AndroidManifest.xml") continue;
        if (usize > kMaxManifest || local + 30 > zip.size()) return std::nullopt;
        std::size_t data = local + 30 + le16(zip, local + 26) + le16(zip, local + 28);
        if (data + csize > zip.size()) return std::nullopt;
        if (method == 0) return zip.substr(data, csize);
        if (method != 8) return std::nullopt;
        std::string out(usize, '\0');
        z_stream z{};
        if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return std::nullopt;
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zip.data() + data));
        z.avail_in = csize;
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = usize;
        int rc = inflate(&z, Z_FINISH);
        inflateEnd(&z);
        if (rc != Z_STREAM_END) return std::nullopt;
        return out;
    }
    return std::nullopt;
}

std::string axml_string(const std::string& b, std::size_t pool, std::uint32_t index) {
    std::uint32_t count = le32(b, pool + 8);
    if (index >= count) return "";
    bool utf8 = le32(b, pool + 16) & 0x100;
    std::size_t strings = pool + le32(b, pool + 20);
    std::size_t at = strings + le32(b, pool + 28 + index * 4);
    if (at >= b.size()) return "";
    std::string out;
    if (utf8) {
        std::size_t chars = static_cast<unsigned char>(b[at++]);
        if (chars & 0x80) ++at;
        std::size_t bytes = static_cast<unsigned char>(b[at++]);
        if (bytes & 0x80) bytes = ((bytes & 0x7f) << 8) | static_cast<unsigned char>(b[at++]);
        return b.substr(at, bytes);
    }
    std::size_t len = le16(b, at);
    at += 2;
    if (len & 0x8000) {
        len = ((len & 0x7fff) << 16) | le16(b, at);
        at += 2;
    }
    for (std::size_t i = 0; i < len && at + 2 * i + 1 < b.size(); ++i) {
        std::uint16_t c = le16(b, at + 2 * i);
        if (c < 0x80) out.push_back(static_cast<char>(c));
        else out.push_back('?');
    }
    return out;
}

std::optional<ApkInfo> binary_manifest(const std::string& b) {
    if (le16(b, 0) != 0x0003) return std::nullopt;
    std::size_t pool = std::string::npos;
    std::size_t at = le16(b, 2);
    while (at + 8 <= b.size()) {
        std::uint16_t type = le16(b, at);
        std::uint32_t size = le32(b, at + 4);
        if (size < 8) return std::nullopt;
        if (type == 0x0001) pool = at;
        if (type == 0x0102 && pool != std::string::npos) {
            std::string element = axml_string(b, pool, le32(b, at + 20));
            if (element == "manifest") {
                std::size_t attrs = at + 16 + le16(b, at + 24);
                std::uint16_t attr_size = le16(b, at + 26), attr_count = le16(b, at + 28);
                for (std::uint16_t i = 0; i < attr_count; ++i) {
                    std::size_t a = attrs + static_cast<std::size_t>(i) * attr_size;
                    if (axml_string(b, pool, le32(b, a + 4)) != "package") continue;
                    std::uint32_t raw = le32(b, a + 8);
                    std::uint32_t data = le32(b, a + 16);
                    std::string value = axml_string(b, pool, raw != 0xffffffff ? raw : data);
                    if (!value.empty()) return ApkInfo{value, ""};
                }
                return std::nullopt;
            }
        }
        at += size;
    }
    return std::nullopt;
}

}  // namespace

std::optional<ApkInfo> read_apk(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string zip((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto manifest = manifest_bytes(zip);
    if (!manifest) return std::nullopt;
    if (auto info = binary_manifest(*manifest)) return info;
    static const std::regex package_attr("package\\s*=\\s*\"([A-Za-z][A-Za-z0-9_]*(\\.[A-Za-z0-9_]+)+)\"");
    static const std::regex label_attr("android:label\\s*=\\s*\"([^\"@]+)\"");
    std::smatch m;
    if (!std::regex_search(*manifest, m, package_attr)) return std::nullopt;
    ApkInfo info{m[1].str(), ""};
    if (std::regex_search(*manifest, m, label_attr)) info.label = m[1].str();
    return info;
}

}  // namespace calvorinth::phonesim
