#include "h264_encoder.hpp"

#include <algorithm>
#include <stdexcept>

extern "C" {
#include <x264.h>
}

namespace calvorinth::phonesim {

H264Encoder::H264Encoder(int width, int height, int fps, int bit_rate, int max_frame_bytes) {
    x264_param_t p;
    if (x264_param_default_preset(&p, "ultrafast", "zerolatency") < 0) throw std::runtime_error("x264 preset");
    p.i_width = width;
    p.i_height = height;
    p.i_csp = X264_CSP_I420;
    p.i_fps_num = static_cast<std::uint32_t>(fps > 0 ? fps : 60);
    p.i_fps_den = 1;
    p.b_vfr_input = 0;
    p.i_threads = 1;  // one core per session
    p.b_sliced_threads = 0;
    p.i_keyint_max = (fps > 0 ? fps : 60) * 10;  // scrcpy asks MediaCodec for a key frame every 10 s
    p.b_repeat_headers = 0;
    p.b_annexb = 1;
    p.i_log_level = X264_LOG_NONE;
    int kbps = std::max(100, bit_rate / 1000);
    p.rc.i_rc_method = X264_RC_ABR;
    p.rc.i_bitrate = kbps;
    p.rc.i_vbv_max_bitrate = kbps;
    p.rc.i_vbv_buffer_size = kbps;
    if (max_frame_bytes > 0) {
        // A VBV buffer of one frame's bytes caps every frame, at half that on average.
        int frame_kbit = std::max(8, max_frame_bytes * 8 / 1000 * 9 / 10);
        p.rc.i_bitrate = p.rc.i_vbv_max_bitrate = std::max(8, frame_kbit * (fps > 0 ? fps : 60) / 2);
        p.rc.i_vbv_buffer_size = frame_kbit;
        p.rc.f_vbv_buffer_init = 1.0f;
    }
    if (x264_param_apply_profile(&p, "baseline") < 0) throw std::runtime_error("x264 profile");
    encoder_ = x264_encoder_open(&p);
    if (!encoder_) throw std::runtime_error("x264 could not open an encoder for this size");
    x264_nal_t* nals = nullptr;
    int count = 0;
    if (x264_encoder_headers(encoder_, &nals, &count) < 0) throw std::runtime_error("x264 headers");
    for (int i = 0; i < count; ++i)
        if (nals[i].i_type == NAL_SPS || nals[i].i_type == NAL_PPS)
            config_.append(reinterpret_cast<const char*>(nals[i].p_payload), static_cast<std::size_t>(nals[i].i_payload));
}

H264Encoder::~H264Encoder() {
    if (encoder_) x264_encoder_close(encoder_);
}

H264Encoder::Packet H264Encoder::encode(Picture& picture, bool force_key) {
    x264_picture_t in, out;
    x264_picture_init(&in);
    in.img.i_csp = X264_CSP_I420;
    in.img.i_plane = 3;
    for (int i = 0; i < 3; ++i) {
        in.img.plane[i] = picture.plane(i);
        in.img.i_stride[i] = picture.stride(i);
    }
    in.i_pts = frame_++;
    in.i_type = (force_key || in.i_pts == 0) ? X264_TYPE_IDR : X264_TYPE_AUTO;
    x264_nal_t* nals = nullptr;
    int count = 0;
    Packet packet;
    int size = x264_encoder_encode(encoder_, &nals, &count, &in, &out);
    if (size < 0) throw std::runtime_error("x264 encode failed");
    for (int i = 0; i < count; ++i) {
        // MediaCodec frames carry no SEI of the encoder's own; keep slices only.
        if (nals[i].i_type == NAL_SEI) continue;
        packet.data.append(reinterpret_cast<const char*>(nals[i].p_payload), static_cast<std::size_t>(nals[i].i_payload));
    }
    packet.key = out.b_keyframe != 0;
    return packet;
}

}  // namespace calvorinth::phonesim
