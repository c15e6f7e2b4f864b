#include "adb_packet.hpp"

namespace calvorinth::phonesim::adb {
void put_le32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xff));
}

void put_le64(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(char((v >> (8 * i)) & 0xff));
}

std::uint32_t get_le32(const unsigned char* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

std::uint32_t checksum(std::string_view payload) {
    std::uint32_t sum = 0;
    for (unsigned char c : payload) sum += c;
    return sum;
}

std::string encode(const Message& message) {
    std::string out;
    out.reserve(kHeaderSize + message.payload.size());
    put_le32(out, message.command);
    put_le32(out, message.arg0);
    put_le32(out, message.arg1);
    put_le32(out, std::uint32_t(message.payload.size()));
    put_le32(out, checksum(message.payload));
    put_le32(out, message.command ^ 0xffffffffu);
    out += message.payload;
    return out;
}

std::optional<Header> decode_header(const unsigned char* bytes, std::uint32_t max_payload) {
    Header h{get_le32(bytes), get_le32(bytes + 4), get_le32(bytes + 8), get_le32(bytes + 12), get_le32(bytes + 16)};
    if ((h.command ^ 0xffffffffu) != get_le32(bytes + 20)) return std::nullopt;
    if (h.length > max_payload) return std::nullopt;
    return h;
}

}  // namespace calvorinth::phonesim::adb
