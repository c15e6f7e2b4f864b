// The device's reading of ADB transport headers: what the real client sends is taken, a header
// whose magic does not match or whose payload passes the limit is refused before any payload is read.
#include "adb_packet.hpp"

#include <gtest/gtest.h>

namespace calvorinth::phonesim::adb {
namespace {

const unsigned char* bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

TEST(AdbPacket, HeadersAsTheClientWritesThem) {
    // CNXN as adb 29 opens a connection: version 0x01000001, 1 MiB, "host::features=…".
    const std::string payload = "host::features=shell_v2,cmd";
    const std::string wire = encode(Message{kCnxn, kVersionSkipChecksum, kMaxPayload, payload});
    ASSERT_EQ(wire.size(), kHeaderSize + payload.size());
    EXPECT_EQ(wire.substr(0, 4), "CNXN");
    auto header = decode_header(bytes(wire), kMaxPayload);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->command, kCnxn);
    EXPECT_EQ(header->arg0, kVersionSkipChecksum);
    EXPECT_EQ(header->arg1, kMaxPayload);
    EXPECT_EQ(header->length, payload.size());
    EXPECT_EQ(header->check, checksum(payload));
    EXPECT_EQ(checksum("\xff\x01"), 0x100u) << "bytes are summed unsigned";
}

TEST(AdbPacket, RefusesBrokenHeaders) {
    struct Case {
        const char* what;
        std::size_t at;         // byte to change
        unsigned char value;
        std::uint32_t limit;
    };
    const Case cases[] = {
        {"magic does not match the command", 20, 0x00, kMaxPayload},
        {"another command under the same magic", 0, 'X', kMaxPayload},
        {"payload over the limit", 14, 0x10, kMaxPayload},  // length 0x00100000 + 27 > 1 MiB
        {"payload over a smaller limit", 0, 'O', 16},       // an OPEN of 27 bytes where 16 are allowed
    };
    for (const auto& c : cases) {
        std::string wire = encode(Message{c.limit == 16 ? kOpen : kWrte, 1, 2, std::string(27, 'x')});
        if (c.value != 'O') wire[c.at] = char(c.value);
        EXPECT_FALSE(decode_header(bytes(wire), c.limit)) << c.what;
    }
}

}  // namespace
}  // namespace calvorinth::phonesim::adb
