// The stopped clips that wait for their decision (Keep here, Sync or Delete), kept by the
// executable: the page's own map of them, a JSON object of lists of clips by account id, in
// "stopped-clips.json" of the application-data folder.
//
// The page keeps the same map in its web storage, which reaches the disk only a while after each
// change, in a process of the web view that the signal which ends Tavrin may end first (a Ctrl+C
// in the terminal reaches the whole process group). This file is in place and synced before its
// write answers, so a clip whose Stop was pressed still waits at the next start whatever ends
// Tavrin; the page joins it to what its storage holds.
//
// Threads: both are synchronous commands, run on the main thread one after another, so the file
// takes the page's writes in the order it made them.
#pragma once

#include <cstddef>
#include <expected>
#include <string>

#include "library/library.h"
#include "tavrin/base/json.h"

namespace tavrin::recording {

inline constexpr char kStoppedClipsFile[] = "stopped-clips.json";
// Far more than the clips any person leaves waiting; a larger file was not written here.
inline constexpr std::size_t kMaxStoppedClipsBytes = 1 << 20;
inline constexpr char kStoppedClipsNotKept[] =
    "The stopped clips could not be kept on this computer.";

// Whether `value` has the shape of the map: an object whose every member is a list of objects.
// What each clip holds is the page's to read.
bool is_stopped_clip_map(const Json& value);

// `read_stopped_clips`: the map as last written, or JSON null when there is none to read: the
// application-data folder is unknown, the file is missing, no regular file, larger than
// kMaxStoppedClipsBytes, not JSON, or not of the map's shape. A bad file stops nothing; the next
// write replaces it.
Json read_stopped_clips(const library::LibraryContext& library);

// `write_stopped_clips`: `clips` (of the map's shape) replaces the file, atomically (a reader sees
// the old map or the new one whole), synced to the disk, readable by the user alone. Fails with
// kStoppedClipsNotKept, the old file left as it was.
std::expected<void, std::string> write_stopped_clips(const library::LibraryContext& library,
                                                     const Json& clips);

}  // namespace tavrin::recording
