#include "recording/library_commands.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <system_error>

#include "tavrin/base/fd.h"
#include "tavrin/base/text.h"
#include "tavrin/seal/seal.h"
#include "tavrin_capture.h"

namespace tavrin::recording {

namespace fs = std::filesystem;

namespace {

// How long the file manager may take to answer; it may have to be started first.
constexpr int kShowItemTimeoutMs = 10'000;

struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};
struct GVariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};

bool show_in_file_manager(const fs::path& item) {
  GError* error = nullptr;
  std::unique_ptr<GDBusConnection, GObjectUnref> bus(
      g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  g_clear_error(&error);
  if (!bus) return false;
  // The URI escapes every byte of the name that a URI may not carry as it stands.
  std::unique_ptr<gchar, GFree> uri(g_filename_to_uri(item.c_str(), nullptr, &error));
  g_clear_error(&error);
  if (!uri) return false;
  const gchar* uris[] = {uri.get(), nullptr};
  std::unique_ptr<GVariant, GVariantUnref> reply(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, kShowItemTimeoutMs, nullptr, &error));
  g_clear_error(&error);
  return reply != nullptr;
}

}  // namespace

SystemOpener SystemOpener::system() {
  return SystemOpener{
      .run = [](const std::vector<std::string>& argv) { return run_process(argv); },
      .show_item = show_in_file_manager,
  };
}

PreviewApi PreviewApi::capture_library() {
  return PreviewApi{.preview = &tavrin_capture_preview, .string_free = &tavrin_string_free};
}

std::expected<void, std::string> open_take(const library::LibraryContext& library,
                                           const SystemOpener& opener, const std::string& path) {
  auto take = library::check_library_path(library, path, kCouldNotOpenTake);
  if (!take) return std::unexpected(take.error());
  // The canonical path starts with "/": the opener can never read it as an option.
  auto status = opener.run({kOpenerProgram, take->string()});
  if (!status || !status->success()) return std::unexpected(kCouldNotOpenTake);
  return {};
}

std::expected<void, std::string> remove_take(const library::LibraryContext& library,
                                             const std::string& path) {
  auto take = library::check_library_path(library, path, kCouldNotRemoveTake);
  if (!take) return std::unexpected(take.error());
  // Every file goes from the take's own folder by its name there: a link goes as a link, and what
  // it leads to stays with its own facts and seal. The take is looked at again as it goes, so
  // that nothing but a take's file is removed, whatever came in its place since the check.
  const UniqueFd folder(
      ::open(take->parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  const std::string name = take->filename().native();
  struct stat st {};
  if (!folder || ::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) ||
      ::unlinkat(folder.get(), name.c_str(), 0) != 0) {
    // Gone since the check counts as a failure too: nothing else is removed.
    return std::unexpected(kCouldNotRemoveTake);
  }

  // What belongs to the take's name goes with it; any of these may never have been made. Entries
  // are unlinked, never followed, and a folder in their place stays.
  fs::path facts = *take;
  facts.replace_extension("json");
  ::unlinkat(folder.get(), facts.filename().c_str(), 0);
  ::unlinkat(folder.get(), library::upload_copy_path(*take).filename().c_str(), 0);
  const std::optional<fs::path> app_data =
      library.folders ? library.folders().app_data : std::nullopt;
  if (app_data) {
    if (auto seal = seal::seal_path(*app_data, *take)) ::unlink(seal->c_str());
  }
  return {};
}

std::expected<void, std::string> reveal_recording(const library::LibraryContext& library,
                                                  const SystemOpener& opener,
                                                  const std::string& path) {
  auto roots = library::canonical_recording_roots(library);
  if (!roots) return std::unexpected(kCouldNotShowRecording);
  std::error_code ec;
  const fs::path target = path.empty() ? fs::path() : fs::canonical(path, ec);
  if (target.empty() || ec) return std::unexpected(kCouldNotShowRecording);
  bool inside = false;
  for (const fs::path& root : *roots) inside = inside || library::lies_under(target, root);
  if (!inside) return std::unexpected(kCouldNotShowRecording);

  if (opener.show_item && opener.show_item(target)) return {};
  // No file manager answers: open the folder that holds the item instead.
  auto status = opener.run({kOpenerProgram, target.parent_path().string()});
  if (!status || !status->success()) return std::unexpected(kCouldNotShowRecording);
  return {};
}

std::optional<std::string> recording_preview(const PreviewApi& api) {
  if (!api.preview) return std::nullopt;
  char* raw = api.preview();
  if (!raw) return std::nullopt;
  // The library's string goes back to the library, whatever happens to the copy.
  const auto release = [&api](char* text) {
    if (api.string_free) api.string_free(text);
  };
  std::unique_ptr<char, decltype(release)> owned(raw, release);
  std::string text = lossy_utf8(owned.get());
  owned.reset();
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace tavrin::recording
