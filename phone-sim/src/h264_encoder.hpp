#pragma once
// Real H.264 (constrained baseline, Annex B) from libx264, shaped like an Android MediaCodec
// encoder: SPS/PPS come separately as the configuration packet, frames never repeat them.

#include "picture.hpp"

#include <cstdint>
#include <memory>
#include <string>

struct x264_t;

namespace calvorinth::phonesim {

class H264Encoder {
public:
    // `max_frame_bytes` > 0 keeps every frame (key frames too) under that size, for replay.
    H264Encoder(int width, int height, int fps, int bit_rate, int max_frame_bytes = 0);
    ~H264Encoder();
    H264Encoder(const H264Encoder&) = delete;
    H264Encoder& operator=(const H264Encoder&) = delete;

    // SPS and PPS, Annex B.
    const std::string& config() const { return config_; }

    struct Packet {
        std::string data;  // Annex B
        bool key = false;
    };
    // Encodes one picture; the first one is always a key frame.
    Packet encode(Picture& picture, bool force_key);

private:
    x264_t* encoder_ = nullptr;
    std::string config_;
    std::int64_t frame_ = 0;
};

}  // namespace calvorinth::phonesim
