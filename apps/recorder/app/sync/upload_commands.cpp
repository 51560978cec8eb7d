/*
 * Checks and sends the two kinds of upload: a take, or its upload copy, from an artwork folder,
 * and a time-lapse with its list of takes. Each job refuses a request before anything is sent if
 * any of these fail: the token, the sizes of the texts, the canonical path's place under a
 * recording root, the file name, the address rule and the file size. Only then does it build an
 * UploadRequest for run_curl_upload, reporting progress through the "up" sink. The public commands
 * wrap the jobs so that a thrown std::exception becomes the command's general failure text.
 */
#include "sync/upload_commands.h"

#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <system_error>

#include "media/mp4.h"
#include "media/upload_size.h"
#include "tavrin/base/json.h"
#include "tavrin/base/text.h"

namespace tavrin::sync {

namespace fs = std::filesystem;

namespace {

// Byte limits on the request's texts, checked before any file work; kMaxMinutes and kMaxTakes
// bound the time-lapse arguments.
constexpr std::size_t kMinTokenBytes = 20;
constexpr std::size_t kMaxTokenBytes = 16'000;
constexpr std::size_t kMaxManifestBytes = 8'192;
constexpr std::size_t kMaxSignatureBytes = 200;
constexpr std::int64_t kMaxMinutes = 100'000;
constexpr std::size_t kMaxTakes = 500;
// An upload copy is named after its take: "upload-<take file name>".
constexpr std::string_view kUploadPrefix = "upload-";
// A time-lapse of takes: "<name>-process.mp4".
constexpr std::string_view kProcessSuffix = "-process.mp4";

// Converts to any std::expected<T, std::string>, so each guard can return it directly.
std::unexpected<std::string> fail(std::string_view text) {
  return std::unexpected(std::string(text));
}

// The answer of `job`, or `text` when it throws.
template <typename Job>
auto failing_as(std::string_view text, Job job) -> decltype(job()) {
  // Only exceptions derived from std::exception are caught; anything else thrown still leaves the
  // command.
  try {
    return job();
  } catch (const std::exception&) {
    return fail(text);
  }
}

// Example: a 19-byte token is refused and a 20-byte one passes, as long as it has no CR or LF.
bool token_ok(std::string_view token) {
  return token.size() >= kMinTokenBytes && token.size() <= kMaxTokenBytes &&
         token.find_first_of("\r\n") == std::string_view::npos;
}

// The path as the system will read it: a NUL would silently cut it short.
std::optional<fs::path> canonical_path(std::string_view text) {
  if (text.empty() || text.find('\0') != std::string_view::npos) return std::nullopt;
  std::error_code ec;
  // canonical fails for a missing file and resolves links, so the later root and name checks apply
  // to the file's real location.
  fs::path canonical = fs::canonical(fs::path(text), ec);
  if (ec) return std::nullopt;
  return canonical;
}

// The take being recorded is still being written: sending it would send half a take.
bool is_recording(const library::LibraryContext& library, const fs::path& canonical) {
  const auto recording = library::current_recording_path(library);
  if (!recording) return false;
  // Both the recording path as stored and its resolved form are compared, so the take is found
  // whether or not the stored path is canonical; a stored path that no longer resolves is only
  // compared as written.
  if (library::same_components(fs::path(*recording), canonical)) return true;
  const auto resolved = canonical_path(*recording);
  return resolved && library::same_components(*resolved, canonical);
}

bool size_limit_ok(const struct stat& info) {
  // A zero-byte file is refused; the cast to unsigned happens only after the value is known to be
  // positive.
  return info.st_size >= 1 && static_cast<std::uint64_t>(info.st_size) <= media::kUploadSizeLimit;
}

UploadProgress up_reports(const UploadParts& parts) {
  // The callback holds a reference to parts.progress, so it is valid only while parts lives, which
  // covers each job's own call.
  return [&sink = parts.progress](std::uint64_t sent, std::uint64_t total) {
    upload_progress_callback(sink, sent, total);
  };
}

}  // namespace

std::expected<void, std::string> upload_segment_job(const UploadParts& parts,
                                                    const UploadSegmentArgs& args) {
  // A bad token answers the sign-in text; the other refusals here share the segment failure text,
  // apart from the still-recording case.
  if (!token_ok(args.token)) return fail(kSignInText);
  const auto refuse = [] { return fail(kSegmentUploadFailureText); };
  if (args.manifest.size() > kMaxManifestBytes || args.signature.size() > kMaxSignatureBytes) {
    return refuse();
  }
  if (args.manifest.find('\n') != std::string::npos ||
      args.signature.find('\n') != std::string::npos) {
    return refuse();
  }
  // Unlike the time-lapse job, a failure to read the roots is answered with the general refusal,
  // not with its own error.
  const auto roots = library::canonical_recording_roots(parts.library);
  if (!roots) return refuse();
  const auto file = canonical_path(args.path);
  if (!file) return refuse();

  // <root>/<artwork id>/<take or upload copy>
  const fs::path folder = file->parent_path();
  const std::string folder_name = folder.filename().native();
  const std::string name = file->filename().native();
  // Example: for "/x.mp4" the folder is "/", the root itself, so it is refused.
  if (!folder.has_parent_path() || folder == file->root_path()) return refuse();
  // The folder's parent must be a root itself, so a take is accepted only exactly one level below
  // a root.
  const bool in_root = std::ranges::any_of(*roots, [&](const fs::path& root) {
    return library::same_components(root, folder.parent_path());
  });
  if (!in_root || !library::is_uuid_like(folder_name)) return refuse();
  // Example: "upload-" followed by a valid take name is accepted as that take's upload copy.
  if (!library::is_take_file_name(name) &&
      !(name.starts_with(kUploadPrefix) &&
        library::is_take_file_name(name.substr(kUploadPrefix.size())))) {
    return refuse();
  }
  if (is_recording(parts.library, *file)) return fail(library::kStillRecordingText);

  // The address is checked against this folder's artwork id and the "segment" kind.
  if (!check_cloud_url(args.url, folder_name, "segment", parts.domain)) return refuse();

  struct stat info {};
  // Besides the size, the file's contents must pass the MP4 check.
  if (::stat(file->c_str(), &info) != 0 || !size_limit_ok(info) || !media::is_mp4_file(*file)) {
    return refuse();
  }

  const UploadRequest request{
      .url = args.url,
      .token = args.token,
      .file = *file,
      .fields = {FormField{"manifest", args.manifest}, FormField{"signature", args.signature}},
      .waiting_text = std::string(kSegmentWaitingText),
      .failure_text = std::string(kSegmentUploadFailureText)};
  return run_curl_upload(request, up_reports(parts), parts.curl);
}

std::string process_takes_field(const std::vector<ProcessTake>& takes) {
  Json list = Json::array();
  for (const auto& take : takes) {
    Json entry = Json::object();
    entry["name"] = take.name;
    entry["recordedAt"] = take.recorded_at;
    entry["seconds"] = take.seconds;
    list.push_back(std::move(entry));
  }
  // The names were checked to be ASCII, so writing cannot fail.
  return write_json(list).value_or("[]");
}

std::expected<void, std::string> upload_process_job(const UploadParts& parts,
                                                    const UploadProcessArgs& args) {
  if (!token_ok(args.token)) return fail(kSignInText);
  const auto refuse = [] { return fail(kLapseRefusalText); };
  // Accepted range is 0 to 100,000 minutes.
  if (args.minutes < 0 || args.minutes > kMaxMinutes) return refuse();
  if (args.takes.empty() || args.takes.size() > kMaxTakes) return refuse();
  if (!std::ranges::all_of(args.takes,
                           [](const auto& t) { return library::is_take_file_name(t.name); })) {
    return refuse();
  }
  // The take names were all checked just above, before the field is written.
  const std::string takes_field = process_takes_field(args.takes);

  const auto file = canonical_path(args.path);
  if (!file) return refuse();
  const auto roots = library::canonical_recording_roots(parts.library);
  // Here a failure to read the roots passes its own error through.
  if (!roots) return std::unexpected(roots.error());
  // Unlike segments, a time-lapse may lie at any depth under a root.
  if (!std::ranges::any_of(*roots, [&](const fs::path& root) { return library::lies_under(*file, root); })) {
    return refuse();
  }
  const std::string name = file->filename().native();
  if (!is_valid_utf8(name) || name.size() < kProcessSuffix.size() ||
      !name.ends_with(kProcessSuffix)) {
    return refuse();
  }
  const std::string folder_name = file->parent_path().filename().native();
  // A folder name that is not valid UTF-8 is replaced by an empty string before the id check.
  const std::string artwork = is_valid_utf8(folder_name) ? folder_name : std::string();
  if (!library::is_uuid_like(artwork)) return refuse();
  if (!check_cloud_url(args.url, artwork, "process", parts.domain)) return refuse();

  struct stat info {};
  if (::stat(file->c_str(), &info) != 0) return refuse();
  // An oversized file gets its own text, unlike the other refusals.
  if (!size_limit_ok(info)) return fail(kLapseSizeText);

  const UploadRequest request{
      .url = args.url,
      .token = args.token,
      .file = *file,
      .fields = {FormField{"minutes", format_int(args.minutes)}, FormField{"takes", takes_field}},
      .waiting_text = std::string(kLapseWaitingText),
      .failure_text = std::string(kLapseFailureText)};
  auto sent = run_curl_upload(request, up_reports(parts), parts.curl);
  // A failed upload returns here, so the file and its sidecar stay on disk.
  if (!sent) return sent;

  // Sent: the time-lapse and its sidecar are not needed here any more.
  std::error_code ignored;
  fs::remove(*file, ignored);
  fs::path sidecar = *file;
  // Example: "a-process.mp4" gives the sidecar "a-process.json"; removal errors are ignored
  // because the upload already succeeded.
  sidecar.replace_extension("json");
  fs::remove(sidecar, ignored);
  return {};
}

std::expected<PreparedSegment, std::string> prepare_segment_file(const SegmentPrepParts& parts,
                                                                 const std::string& path) {
  // Each command runs its job through failing_as, so only a throw maps to the general text; the
  // job's own refusals pass through unchanged.
  return failing_as(kSegmentFailureText, [&] { return prepare_segment_file_job(parts, path); });
}

std::expected<void, std::string> upload_segment(const UploadParts& parts,
                                                const UploadSegmentArgs& args) {
  return failing_as(kSegmentUploadFailureText, [&] { return upload_segment_job(parts, args); });
}

std::expected<void, std::string> upload_process(const UploadParts& parts,
                                                const UploadProcessArgs& args) {
  return failing_as(kLapseRefusalText, [&] { return upload_process_job(parts, args); });
}

}  // namespace tavrin::sync
