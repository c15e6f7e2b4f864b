#include "stream_format.hpp"

#include "common/text.hpp"
#include "failure.hpp"

namespace calvorinth::bridge {
namespace {

std::uint32_t u32_at(const RecordHeader& h, std::size_t at) {
    return (std::uint32_t{h[at]} << 24) | (std::uint32_t{h[at + 1]} << 16) | (std::uint32_t{h[at + 2]} << 8) |
           std::uint32_t{h[at + 3]};
}

std::uint64_t u64_at(const RecordHeader& h, std::size_t at) {
    return (std::uint64_t{u32_at(h, at)} << 32) | u32_at(h, at + 4);
}

}  // namespace

VideoRecord parse_video_record(const RecordHeader& header) {
    VideoRecord record;
    if (header[0] & 0x80) {
        const std::uint32_t width = u32_at(header, 4);
        const std::uint32_t height = u32_at(header, 8);
        if (width < 1 || width > kMaxVideoSide || height < 1 || height > kMaxVideoSide)
            throw UserFailure(std::string(kVideoSizeRefused), "StreamError");
        record.size_record = true;
        record.width = static_cast<int>(width);
        record.height = static_cast<int>(height);
        return record;
    }
    const std::uint64_t flags = u64_at(header, 0);
    record.length = u32_at(header, 8);
    if (record.length < 1 || record.length > kMaxVideoPayload)
        throw UserFailure(std::string(kVideoPacketRefused), "StreamError");
    record.config = flags & kConfigFlag;
    record.key = flags & kKeyFrameFlag;
    return record;
}

AudioCodec parse_audio_codec(std::string_view id) {
    using namespace std::string_view_literals;
    if (id == "\0\0\0\0"sv) return AudioCodec::none;
    if (id == "\0\0\0\1"sv) return AudioCodec::failed;
    if (id == "\0raw"sv) return AudioCodec::raw;
    if (id == "opus"sv) return AudioCodec::opus;
    throw UserFailure(std::string(kAudioFormatRefused), "StreamError");
}

AudioRecord parse_audio_record(const RecordHeader& header, AudioCodec codec) {
    AudioRecord record;
    record.length = u32_at(header, 8);
    if (record.length < 1 || record.length > kMaxAudioPayload || (codec == AudioCodec::raw && record.length % 4 != 0))
        throw UserFailure(std::string(kAudioPacketRefused), "StreamError");
    record.config = u64_at(header, 0) & kConfigFlag;
    return record;
}

std::string device_name(std::string_view bytes) {
    return utf8_with_replacement(bytes.substr(0, bytes.find('\0')));
}

bool is_h264(std::string_view id) { return id == "h264"; }

std::string video_codec_refusal(std::string_view id) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string shown;
    for (unsigned char c : id) {
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            shown.push_back(static_cast<char>(c));
        } else {
            shown += "\\x";
            shown.push_back(kHex[c >> 4]);
            shown.push_back(kHex[c & 15]);
        }
    }
    return std::string(kVideoCodecRefused) + shown;
}

}  // namespace calvorinth::bridge
