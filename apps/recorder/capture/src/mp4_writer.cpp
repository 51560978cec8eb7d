/*
 * Turns a stream of BGRA pictures into an H.264 MP4 file. create checks the size, opens the
 * libx264 encoder, adds its stream to an Mp4Output and writes the header, in that order. Each
 * append brings the picture to the output size, converts it into the one reusable YUV frame
 * through a cached scaler, encodes it as a key frame and writes whatever packets come out. finish
 * flushes the encoder and closes the output, and discard removes the file instead; both must come
 * after create succeeded, since they use output_.
 */
#include "mp4_writer.h"

extern "C" {
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <mutex>

namespace tavrin::capture {

Result<std::unique_ptr<Mp4Writer>> Mp4Writer::create(const std::string& path,
                                                     const Mp4WriterOptions& options) {
  const PixelSize size = options.size;
  // 4:2:0 halves both sides for chroma, so odd sides are refused: 1366 × 768 passes, 1367 × 768
  // fails.
  if (size.width < 2 || size.height < 2 || size.width % 2 || size.height % 2) {
    return fail(CaptureFailure::failed, "the output size must be even and at least 2 × 2");
  }
  // FFmpeg reports every encoder's settings on standard error; only real errors belong there.
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_ERROR); });
  std::unique_ptr<Mp4Writer> writer(new Mp4Writer);
  writer->options_ = options;

  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (!codec) return fail(CaptureFailure::failed, "the H.264 encoder (libx264) is not available");

  auto output = Mp4Output::create(path, options.faststart);
  if (!output) return std::unexpected(output.error());
  writer->output_ = std::move(*output);

  writer->codec_.reset(avcodec_alloc_context3(codec));
  AVCodecContext* c = writer->codec_.get();
  if (!c) return fail(CaptureFailure::failed, "out of memory");
  c->width = size.width;
  c->height = size.height;
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  c->time_base = kFrameTime;
  c->framerate = AVRational{lapse::kFrameRate, 1};
  c->sample_aspect_ratio = AVRational{1, 1};
  c->bit_rate = options.bit_rate;
  c->gop_size = 1;  // every frame a key frame
  c->max_b_frames = 0;
  c->thread_count = 0;
  c->color_range = AVCOL_RANGE_MPEG;
  c->colorspace = AVCOL_SPC_BT709;
  c->color_primaries = AVCOL_PRI_BT709;
  c->color_trc = AVCOL_TRC_IEC61966_2_1;
  c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;  // avcC in the sample entry ('avc1')
  av_opt_set(c->priv_data, "preset", options.preset, 0);
  av_opt_set(c->priv_data, "profile", "high", 0);
  if (options.live) av_opt_set(c->priv_data, "tune", "zerolatency", 0);
  // The private options are set before opening, because the encoder reads them when it opens.
  int rc = avcodec_open2(c, codec, nullptr);
  if (rc < 0) return fail(CaptureFailure::failed, ff::describe("opening the H.264 encoder", rc));

  ff::CodecParametersPtr parameters(avcodec_parameters_alloc());
  if (!parameters) return fail(CaptureFailure::failed, "out of memory");
  // The parameters are copied only after the open, so that they carry the extradata the
  // global-header flag makes.
  avcodec_parameters_from_context(parameters.get(), c);
  if (auto added = writer->output_->add_video_stream(parameters.get()); !added) {
    return std::unexpected(added.error());
  }
  if (auto header = writer->output_->write_header(); !header) {
    return std::unexpected(header.error());
  }

  writer->yuv_.reset(av_frame_alloc());
  writer->packet_.reset(av_packet_alloc());
  if (!writer->yuv_ || !writer->packet_) return fail(CaptureFailure::failed, "out of memory");
  writer->yuv_->format = AV_PIX_FMT_YUV420P;
  writer->yuv_->width = size.width;
  writer->yuv_->height = size.height;
  writer->yuv_->color_range = AVCOL_RANGE_MPEG;
  writer->yuv_->colorspace = AVCOL_SPC_BT709;
  writer->yuv_->color_primaries = AVCOL_PRI_BT709;
  writer->yuv_->color_trc = AVCOL_TRC_IEC61966_2_1;
  rc = av_frame_get_buffer(writer->yuv_.get(), 0);
  if (rc < 0) return fail(CaptureFailure::failed, ff::describe("frame buffer", rc));
  return writer;
}

Mp4Writer::~Mp4Writer() = default;  // the output discards itself when unfinished

Result<> Mp4Writer::load(const FramePtr& picture) {
  FramePtr source = picture;
  const PixelSize size = options_.size;
  // Only an overshoot of zero or one pixel per side is cropped: 1367 × 769 into 1366 × 768 is
  // cropped, while 1368 × 768 goes to the fitter and is rescaled.
  if (options_.trim_odd_edge && source->width >= size.width && source->height >= size.height &&
      source->width - size.width <= 1 && source->height - size.height <= 1) {
    source = crop_view(source, size.width, size.height);
  }
  FramePtr fitted = fitter_.fit(source, size);
  if (!fitted) return fail(CaptureFailure::failed, "the picture could not be fitted");

  // The encoder may still hold a reference to the previous conversion.
  int rc = av_frame_make_writable(yuv_.get());
  if (rc < 0) return fail(CaptureFailure::failed, ff::describe("frame buffer", rc));

  SwsContext* previous = converter_.get();
  // The cached call hands back the same context while the sizes and formats match, and otherwise
  // frees it and makes a new one; release() passes ownership into the call.
  converter_.reset(sws_getCachedContext(
      converter_.release(), size.width, size.height, AV_PIX_FMT_BGRA, size.width, size.height,
      AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr));
  if (!converter_) return fail(CaptureFailure::failed, "no colour converter");
  // Colour details are set only on a newly made context, because an unchanged one keeps them.
  if (converter_.get() != previous) {
    // Full-range RGB in, limited-range BT.709 out, matching the tags of the stream.
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    // The last three values are brightness 0 and contrast and saturation 1.0 in 16.16 fixed point,
    // left unchanged.
    sws_setColorspaceDetails(converter_.get(), bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
  }
  const std::uint8_t* source_planes[4] = {fitted->pixels, nullptr, nullptr, nullptr};
  const int source_strides[4] = {static_cast<int>(fitted->stride), 0, 0, 0};
  sws_scale(converter_.get(), source_planes, source_strides, 0, size.height, yuv_->data,
            yuv_->linesize);
  // The caller's own pointer is kept, not the cropped or fitted one, so append can tell a repeated
  // picture apart.
  loaded_ = picture;
  return {};
}

Result<> Mp4Writer::drain() {
  for (;;) {
    const int rc = avcodec_receive_packet(codec_.get(), packet_.get());
    // EAGAIN means the encoder wants more input; EOF comes only after the flush in finish.
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return {};
    if (rc < 0) return fail(CaptureFailure::failed, ff::describe("encoding", rc));
    // No reordering: decoding order is presentation order, and each frame lasts one tick.
    packet_->dts = packet_->pts;
    packet_->duration = 1;
    if (auto written = output_->write_packet(packet_.get()); !written) return written;
  }
}

Result<> Mp4Writer::append(const FramePtr& picture, std::int64_t index) {
  if (!picture) return fail(CaptureFailure::failed, "no picture");
  // Pictures are compared by pointer, so an equal copy is still converted again.
  if (picture != loaded_) {
    if (auto loaded = load(picture); !loaded) return loaded;
  }
  yuv_->pts = index;
  yuv_->pict_type = AV_PICTURE_TYPE_I;
  const int rc = avcodec_send_frame(codec_.get(), yuv_.get());
  if (rc < 0) return fail(CaptureFailure::failed, ff::describe("encoding", rc));
  if (auto drained = drain(); !drained) return drained;
  // The count grows only once the packets are written, so a failed append leaves it unchanged.
  ++frames_written_;
  return {};
}

Result<> Mp4Writer::finish() {
  Result<> drained;
  const int rc = avcodec_send_frame(codec_.get(), nullptr);
  // AVERROR_EOF means the encoder was already flushed, as on a second finish; the drain still
  // runs.
  if (rc < 0 && rc != AVERROR_EOF) {
    drained = fail(CaptureFailure::failed, ff::describe("draining the encoder", rc));
  } else {
    drained = drain();
  }
  loaded_.reset();
  // The file is closed with what it holds even when the encoder failed at the end, so the
  // result is the same as for any other failed finish: a file left in place.
  Result<> finished = output_->finish();
  // An encoder failure takes precedence over the output's own result.
  return drained ? finished : drained;
}

void Mp4Writer::discard() {
  loaded_.reset();
  output_->discard();
}

}  // namespace tavrin::capture
