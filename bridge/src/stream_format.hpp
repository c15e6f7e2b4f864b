#pragma once
// What the scrcpy server sends on its video and audio sockets: the device name, codec ids and
// the 12-byte record headers. Pure functions over bytes; a record that breaks the protocol's
// limits throws UserFailure with the text that ends the stream.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace calvorinth::bridge {

inline constexpr std::size_t kDeviceNameBytes = 64;
inline constexpr std::size_t kCodecIdBytes = 4;
inline constexpr std::size_t kRecordHeaderBytes = 12;
inline constexpr int kMaxVideoSide = 8192;
inline constexpr std::uint32_t kMaxVideoPayload = 8u << 20;  // 8 MiB
inline constexpr std::uint32_t kMaxAudioPayload = 65536;

inline constexpr std::uint64_t kConfigFlag = std::uint64_t{1} << 62;
inline constexpr std::uint64_t kKeyFrameFlag = std::uint64_t{1} << 61;

inline constexpr std::string_view kVideoSizeRefused = "Ukuran video tidak didukung.";
inline constexpr std::string_view kVideoPacketRefused = "Paket video di luar batas protokol.";
inline constexpr std::string_view kAudioPacketRefused = "Ukuran audio tidak valid.";
inline constexpr std::string_view kAudioFormatRefused = "Format audio tidak didukung.";
inline constexpr std::string_view kVideoCodecRefused = "Codec video Android tidak sesuai: ";

using RecordHeader = std::array<std::uint8_t, kRecordHeaderBytes>;

// One video record header: either a size record (no payload) or a media packet of `length`
// payload bytes.
struct VideoRecord {
    bool size_record = false;
    int width = 0;
    int height = 0;
    std::uint32_t length = 0;
    bool config = false;
    bool key = false;
};
VideoRecord parse_video_record(const RecordHeader& header);

enum class AudioCodec { none, failed, raw, opus };

// The audio socket's codec id: 0 means the phone cannot capture sound (video goes on), 1 that
// its encoder or configuration failed (the server then ends); "\0raw" and "opus" are the two
// formats relayed. Anything else throws.
AudioCodec parse_audio_codec(std::string_view id);

// One audio record header: the payload length, checked (1 to 65,536; raw PCM in whole
// stereo 16-bit frames), and whether it is a configuration packet.
struct AudioRecord {
    std::uint32_t length = 0;
    bool config = false;
};
AudioRecord parse_audio_record(const RecordHeader& header, AudioCodec codec);

// The 64-byte device name: UTF-8 up to the first zero byte, invalid bytes replaced.
std::string device_name(std::string_view bytes);

// True for the H.264 codec id "h264".
bool is_h264(std::string_view id);
// The refusal text for another codec id, its four bytes shown readably.
std::string video_codec_refusal(std::string_view id);

}  // namespace calvorinth::bridge
