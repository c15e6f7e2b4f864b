#pragma once
// The phone's sound: a quiet tone as 48 kHz stereo s16le PCM, and its Opus encoding.

#include <cstdint>
#include <string>

struct OpusEncoder;

namespace calvorinth::phonesim {

constexpr int kSampleRate = 48000;
constexpr int kChannels = 2;
constexpr int kFrameSamples = 960;  // 20 ms per packet

class ToneSource {
public:
    // The next 20 ms of PCM (3840 bytes).
    std::string next();

private:
    std::uint64_t sample_ = 0;
};

class OpusAudioEncoder {
public:
    explicit OpusAudioEncoder(int bit_rate);
    ~OpusAudioEncoder();
    OpusAudioEncoder(const OpusAudioEncoder&) = delete;
    OpusAudioEncoder& operator=(const OpusAudioEncoder&) = delete;

    // The 19-byte OpusHead identification header (the stream's configuration packet).
    std::string head() const;
    std::string encode(const std::string& pcm);

private:
    OpusEncoder* encoder_ = nullptr;
    int pre_skip_ = 0;
};

}  // namespace calvorinth::phonesim
