#include "audio.hpp"

#include <cmath>
#include <stdexcept>

#include <opus.h>

namespace calvorinth::phonesim {

std::string ToneSource::next() {
    std::string pcm(kFrameSamples * kChannels * 2, '\0');
    for (int i = 0; i < kFrameSamples; ++i, ++sample_) {
        // 440 Hz at -30 dBFS: audible, never loud.
        double t = static_cast<double>(sample_) / kSampleRate;
        auto v = static_cast<std::int16_t>(1000 * std::sin(2 * M_PI * 440 * t));
        for (int c = 0; c < kChannels; ++c) {
            pcm[static_cast<std::size_t>((i * kChannels + c) * 2)] = static_cast<char>(v & 0xff);
            pcm[static_cast<std::size_t>((i * kChannels + c) * 2 + 1)] = static_cast<char>((v >> 8) & 0xff);
        }
    }
    return pcm;
}

OpusAudioEncoder::OpusAudioEncoder(int bit_rate) {
    int error = 0;
    encoder_ = opus_encoder_create(kSampleRate, kChannels, OPUS_APPLICATION_AUDIO, &error);
    if (error != OPUS_OK || !encoder_) throw std::runtime_error("opus_encoder_create failed");
    opus_encoder_ctl(encoder_, OPUS_SET_BITRATE(bit_rate > 0 ? bit_rate : 128000));
    opus_encoder_ctl(encoder_, OPUS_GET_LOOKAHEAD(&pre_skip_));
}

OpusAudioEncoder::~OpusAudioEncoder() {
    if (encoder_) opus_encoder_destroy(encoder_);
}

std::string OpusAudioEncoder::head() const {
    std::string h = "OpusHead";
    h.push_back(1);  // version
    h.push_back(static_cast<char>(kChannels));
    h.push_back(static_cast<char>(pre_skip_ & 0xff));
    h.push_back(static_cast<char>((pre_skip_ >> 8) & 0xff));
    for (int i = 0; i < 4; ++i) h.push_back(static_cast<char>((kSampleRate >> (8 * i)) & 0xff));
    h.push_back(0);  // output gain
    h.push_back(0);
    h.push_back(0);  // channel mapping family 0
    return h;
}

std::string OpusAudioEncoder::encode(const std::string& pcm) {
    unsigned char out[4000];
    int n = opus_encode(encoder_, reinterpret_cast<const opus_int16*>(pcm.data()), kFrameSamples, out, sizeof out);
    if (n < 0) throw std::runtime_error("opus_encode failed");
    return std::string(reinterpret_cast<const char*>(out), static_cast<std::size_t>(n));
}

}  // namespace calvorinth::phonesim
