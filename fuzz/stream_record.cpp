// The scrcpy server's video and audio sockets, read the way the session reads them: the
// first byte picks the socket, the rest is what the socket delivers. Video: the 64-byte
// device name, the codec id, then records; audio: the codec id, then records. A payload
// is skipped by its declared length.

#include "expect.hpp"
#include "failure.hpp"
#include "stream_format.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace {

using namespace calvorinth::bridge;

// Well-formed UTF-8 as RFC 3629 defines it: no overlong forms, surrogates or values past U+10FFFF.
bool valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<std::uint8_t>(text[i]);
        std::size_t length;
        std::uint32_t point;
        if (lead < 0x80) { ++i; continue; }
        if (lead >= 0xC2 && lead <= 0xDF) { length = 2; point = lead & 0x1F; }
        else if (lead >= 0xE0 && lead <= 0xEF) { length = 3; point = lead & 0x0F; }
        else if (lead >= 0xF0 && lead <= 0xF4) { length = 4; point = lead & 0x07; }
        else return false;
        if (text.size() - i < length) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<std::uint8_t>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            point = (point << 6) | (next & 0x3F);
        }
        if ((length == 3 && point < 0x800) || (length == 4 && point < 0x10000) || point > 0x10FFFF ||
            (point >= 0xD800 && point <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

class Socket {
public:
    explicit Socket(std::string_view bytes) : bytes_(bytes) {}
    // The next `count` bytes, or nothing when the stream ends first.
    bool read(char* out, std::size_t count) {
        if (bytes_.size() < count) return false;
        std::memcpy(out, bytes_.data(), count);
        bytes_.remove_prefix(count);
        return true;
    }
    void skip(std::uint32_t count) { bytes_.remove_prefix(std::min<std::size_t>(count, bytes_.size())); }
    bool at_end() const { return bytes_.empty(); }

private:
    std::string_view bytes_;
};

bool read_header(Socket& socket, RecordHeader& header) {
    return socket.read(reinterpret_cast<char*>(header.data()), header.size());
}

void video(Socket socket) {
    char name[kDeviceNameBytes];
    if (!socket.read(name, sizeof name)) return;
    const std::string device = device_name(std::string_view(name, sizeof name));
    FUZZ_EXPECT(valid_utf8(device));
    FUZZ_EXPECT(device.find('\0') == std::string::npos);

    char codec[kCodecIdBytes];
    if (!socket.read(codec, sizeof codec)) return;
    const std::string_view codec_id(codec, sizeof codec);
    if (!is_h264(codec_id)) {
        const std::string refusal = video_codec_refusal(codec_id);
        FUZZ_EXPECT(refusal.starts_with(kVideoCodecRefused));
        for (std::size_t i = kVideoCodecRefused.size(); i < refusal.size(); ++i)
            FUZZ_EXPECT(refusal[i] >= 0x20 && refusal[i] < 0x7f);  // shown readably
        return;
    }
    FUZZ_EXPECT(codec_id == "h264");

    RecordHeader header;
    while (read_header(socket, header)) {
        try {
            const VideoRecord record = parse_video_record(header);
            if (record.size_record) {
                FUZZ_EXPECT(record.width >= 1 && record.width <= kMaxVideoSide);
                FUZZ_EXPECT(record.height >= 1 && record.height <= kMaxVideoSide);
                FUZZ_EXPECT(record.length == 0 && (header[0] & 0x80));
                continue;
            }
            FUZZ_EXPECT(!(header[0] & 0x80));
            FUZZ_EXPECT(record.length >= 1 && record.length <= kMaxVideoPayload);
            FUZZ_EXPECT(record.config == bool(header[0] & 0x40) && record.key == bool(header[0] & 0x20));
            socket.skip(record.length);
        } catch (const UserFailure& refusal) {
            FUZZ_EXPECT(refusal.kind() == "StreamError");
            FUZZ_EXPECT(refusal.what() == kVideoSizeRefused || refusal.what() == kVideoPacketRefused);
            return;  // the stream ends here
        }
    }
}

void audio(Socket socket) {
    char id[kCodecIdBytes];
    if (!socket.read(id, sizeof id)) return;
    AudioCodec codec;
    try {
        codec = parse_audio_codec(std::string_view(id, sizeof id));
    } catch (const UserFailure& refusal) {
        FUZZ_EXPECT(refusal.what() == kAudioFormatRefused);
        return;
    }
    if (codec == AudioCodec::none) return;

    RecordHeader header;
    while (read_header(socket, header)) {
        try {
            const AudioRecord record = parse_audio_record(header, codec);
            FUZZ_EXPECT(record.length >= 1 && record.length <= kMaxAudioPayload);
            if (codec == AudioCodec::raw) FUZZ_EXPECT(record.length % 4 == 0);  // whole stereo 16-bit frames
            FUZZ_EXPECT(record.config == bool(header[0] & 0x40));
            socket.skip(record.length);
        } catch (const UserFailure& refusal) {
            FUZZ_EXPECT(refusal.what() == kAudioPacketRefused);
            return;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const Socket socket(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    if (data[0] & 1) audio(socket);
    else video(socket);
    return 0;
}
