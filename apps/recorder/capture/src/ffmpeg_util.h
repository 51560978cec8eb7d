// Ownership of FFmpeg objects: one deleter per kind, each the library's own release call.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <memory>
#include <string>

namespace tavrin::capture::ff {

struct CodecContextDeleter {
  // The library's free call takes the pointer's address so it can null it; passing the address of
  // this by-value copy frees the object and nulls only the copy.
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
using CodecContext = std::unique_ptr<AVCodecContext, CodecContextDeleter>;

struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using Packet = std::unique_ptr<AVPacket, PacketDeleter>;

struct CodecParametersDeleter {
  void operator()(AVCodecParameters* p) const { avcodec_parameters_free(&p); }
};
using CodecParametersPtr = std::unique_ptr<AVCodecParameters, CodecParametersDeleter>;

struct SwsDeleter {
  // Unlike the other kinds, the scaler's release call takes the pointer itself.
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};
using Sws = std::unique_ptr<SwsContext, SwsDeleter>;

// An AVDictionary that frees itself.
class Dictionary {
 public:
  Dictionary() = default;
  ~Dictionary() { av_dict_free(&dict_); }
  // Copying is removed because both copies would free the same dictionary.
  Dictionary(const Dictionary&) = delete;
  Dictionary& operator=(const Dictionary&) = delete;
  // With flags 0 the library copies key and value, so temporaries may be passed, and an existing
  // key's value is replaced.
  void set(const char* key, const char* value) { av_dict_set(&dict_, key, value, 0); }
  // For library calls that fill in or replace the dictionary; whatever they leave in it is still
  // freed by the destructor.
  AVDictionary** address() { return &dict_; }

 private:
  AVDictionary* dict_ = nullptr;
};

// "what: FFmpeg's text for the code".
inline std::string describe(const char* what, int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return std::string(what) + ": " + text;
}

}  // namespace tavrin::capture::ff
