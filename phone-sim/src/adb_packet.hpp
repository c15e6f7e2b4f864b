#pragma once
// The ADB transport's messages as a device reads and writes them: a 24-byte little-endian header
// (command, arg0, arg1, payload length, payload checksum, command ^ 0xffffffff) and the payload.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace calvorinth::phonesim::adb {

constexpr std::uint32_t kCnxn = 0x4e584e43;
constexpr std::uint32_t kAuth = 0x48545541;
constexpr std::uint32_t kOpen = 0x4e45504f;
constexpr std::uint32_t kOkay = 0x59414b4f;
constexpr std::uint32_t kClse = 0x45534c43;
constexpr std::uint32_t kWrte = 0x45545257;

constexpr std::uint32_t kVersionMin = 0x01000000;   // payloads carry checksums
constexpr std::uint32_t kVersionSkipChecksum = 0x01000001;
constexpr std::uint32_t kMaxPayload = 1024 * 1024;  // what this device accepts
constexpr std::uint32_t kAuthToken = 1, kAuthSignature = 2, kAuthPublicKey = 3;
constexpr std::size_t kHeaderSize = 24;

struct Message {
    std::uint32_t command = 0, arg0 = 0, arg1 = 0;
    std::string payload;
};

// Little-endian integers, as every ADB message, sync request and shell packet carries them.
void put_le32(std::string& out, std::uint32_t v);
void put_le64(std::string& out, std::uint64_t v);
std::uint32_t get_le32(const unsigned char* p);

// The sum of the payload's bytes, as the first protocol version checks it.
std::uint32_t checksum(std::string_view payload);

std::string encode(const Message& message);

struct Header {
    std::uint32_t command, arg0, arg1, length, check;
};
// Reads a header; nothing when its magic does not match or the length passes `max_payload`.
std::optional<Header> decode_header(const unsigned char* bytes, std::uint32_t max_payload);

}  // namespace calvorinth::phonesim::adb
