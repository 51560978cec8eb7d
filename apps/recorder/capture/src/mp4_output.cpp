#include "mp4_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace tavrin::capture {

// The muxer's view of our descriptor: positioned reads and writes with a position of its own, so
// the faststart pass can read the file back through a second context on the same descriptor.
struct Mp4Output::FileIo {
  int fd;
  std::int64_t position = 0;

  static int read(void* opaque, std::uint8_t* buffer, int size) {
    auto* io = static_cast<FileIo*>(opaque);
    ssize_t n;
    do {
      n = ::pread(io->fd, buffer, static_cast<std::size_t>(size), io->position);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return AVERROR(errno);
    if (n == 0) return AVERROR_EOF;
    io->position += n;
    return static_cast<int>(n);
  }

  static int write(void* opaque, std::uint8_t* buffer, int size) {
    auto* io = static_cast<FileIo*>(opaque);
    int left = size;
    while (left > 0) {
      const ssize_t n = ::pwrite(io->fd, buffer, static_cast<std::size_t>(left), io->position);
      if (n < 0) {
        if (errno == EINTR) continue;
        return AVERROR(errno);
      }
      buffer += n;
      left -= static_cast<int>(n);
      io->position += n;
    }
    return size;
  }

  static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
    auto* io = static_cast<FileIo*>(opaque);
    struct stat st {};
    if (whence & AVSEEK_SIZE) {
      if (::fstat(io->fd, &st) != 0) return AVERROR(errno);
      return st.st_size;
    }
    std::int64_t base = 0;
    switch (whence & ~AVSEEK_FORCE) {
      case SEEK_SET:
        base = 0;
        break;
      case SEEK_CUR:
        base = io->position;
        break;
      case SEEK_END:
        if (::fstat(io->fd, &st) != 0) return AVERROR(errno);
        base = st.st_size;
        break;
      default:
        return AVERROR(EINVAL);
    }
    if (base + offset < 0) return AVERROR(EINVAL);
    io->position = base + offset;
    return io->position;
  }

  // An AVIOContext over a new FileIo of `fd`; released with release().
  static AVIOContext* make(int fd, bool writable) {
    constexpr int kBufferSize = 1 << 16;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
    if (!buffer) return nullptr;
    auto* io = new FileIo{fd};
    AVIOContext* context =
        avio_alloc_context(buffer, kBufferSize, writable ? 1 : 0, io, &FileIo::read,
                           writable ? &FileIo::write : nullptr, &FileIo::seek);
    if (!context) {
      av_free(buffer);
      delete io;
    }
    return context;
  }

  static void release(AVIOContext* context) {
    if (!context) return;
    delete static_cast<FileIo*>(context->opaque);
    av_freep(&context->buffer);
    avio_context_free(&context);
  }
};

Result<std::unique_ptr<Mp4Output>> Mp4Output::create(const std::string& path, bool faststart) {
  std::unique_ptr<Mp4Output> out(new Mp4Output);
  out->path_ = path;
  out->faststart_ = faststart;
  out->fd_.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!out->fd_) {
    const int error = errno;
    out->done_ = true;  // nothing of ours to remove
    if (error == EEXIST) return fail(CaptureFailure::failed, "a file already exists at " + path);
    return fail(CaptureFailure::failed, "cannot create " + path + ": " + std::strerror(error));
  }
  struct stat st {};
  if (::fstat(out->fd_.get(), &st) == 0) {
    out->device_ = st.st_dev;
    out->inode_ = st.st_ino;
  }

  if (avformat_alloc_output_context2(&out->format_, nullptr, "mp4", nullptr) < 0 || !out->format_) {
    return fail(CaptureFailure::failed, "the MP4 muxer is not available");
  }
  AVFormatContext* format = out->format_;
  format->url = av_strdup(path.c_str());
  format->pb = FileIo::make(out->fd_.get(), true);
  if (!format->url || !format->pb) return fail(CaptureFailure::failed, "out of memory");
  format->flags |= AVFMT_FLAG_CUSTOM_IO;
  // The faststart pass re-opens the output to read it back; it gets our descriptor, never the
  // path, and nothing else may be opened.
  format->opaque = out.get();
  format->io_open = [](AVFormatContext* s, AVIOContext** pb, const char*, int flags,
                       AVDictionary**) -> int {
    if (flags & AVIO_FLAG_WRITE) return AVERROR(EPERM);
    *pb = FileIo::make(static_cast<Mp4Output*>(s->opaque)->fd_.get(), false);
    return *pb ? 0 : AVERROR(ENOMEM);
  };
  format->io_close2 = [](AVFormatContext*, AVIOContext* pb) -> int {
    FileIo::release(pb);
    return 0;
  };
  return out;
}

Mp4Output::~Mp4Output() {
  if (!done_) discard();
  close_all();
}

Result<> Mp4Output::add_video_stream(const AVCodecParameters* parameters) {
  stream_ = avformat_new_stream(format_, nullptr);
  if (!stream_) return fail(CaptureFailure::failed, "cannot add the video stream");
  const int rc = avcodec_parameters_copy(stream_->codecpar, parameters);
  if (rc < 0) return fail(CaptureFailure::failed, ff::describe("video stream parameters", rc));
  stream_->codecpar->codec_tag = 0;  // let the muxer pick 'avc1'
  stream_->time_base = kFrameTime;
  return {};
}

Result<> Mp4Output::write_header() {
  ff::Dictionary options;
  // A media timescale of the frame rate makes every frame last exactly one tick.
  options.set("video_track_timescale", std::to_string(lapse::kFrameRate).c_str());
  if (faststart_) options.set("movflags", "+faststart");
  const int rc = avformat_write_header(format_, options.address());
  if (rc < 0) return fail(CaptureFailure::failed, ff::describe("MP4 header", rc));
  header_written_ = true;
  return {};
}

Result<> Mp4Output::write_packet(AVPacket* packet) {
  packet->stream_index = stream_->index;
  av_packet_rescale_ts(packet, kFrameTime, stream_->time_base);
  const int rc = av_write_frame(format_, packet);
  av_packet_unref(packet);
  if (rc < 0) return fail(CaptureFailure::failed, ff::describe("writing a frame", rc));
  return {};
}

Result<> Mp4Output::finish() {
  if (done_) return fail(CaptureFailure::failed, "the file was already closed");
  int rc = header_written_ ? av_write_trailer(format_) : AVERROR(EINVAL);
  if (rc >= 0) {
    avio_flush(format_->pb);
    if (format_->pb->error < 0) rc = format_->pb->error;
  }
  // A full disk shows up here at the latest; a truncated file must not pass as finished.
  if (rc >= 0 && ::fsync(fd_.get()) != 0 && errno != EINVAL) rc = AVERROR(errno);
  if (rc >= 0) {
    if (const int error = fd_.close(); error != 0) rc = AVERROR(error);
  }
  done_ = true;
  close_all();
  // What to do with a file that could not be finished is the caller's choice: a take keeps it
  // for its reader to judge, a media job discards it.
  if (rc < 0) return fail(CaptureFailure::failed, ff::describe("finishing the MP4 file", rc));
  return {};
}

void Mp4Output::discard() {
  done_ = true;
  // Remove the path only while it still names the file we created: if someone moved our file
  // away and put another there, that other file is left alone.
  struct stat st {};
  if (inode_ != 0 && ::lstat(path_.c_str(), &st) == 0 && st.st_dev == device_ &&
      st.st_ino == inode_) {
    ::unlink(path_.c_str());
  }
  close_all();
}

void Mp4Output::close_all() {
  if (format_) {
    FileIo::release(format_->pb);
    format_->pb = nullptr;
    avformat_free_context(format_);
    format_ = nullptr;
    stream_ = nullptr;
  }
  fd_.reset();
}

}  // namespace tavrin::capture
