/* The capture library's C interface: recording one window into a sped-up MP4 take, the live
 * preview, the window list, time-lapse jobs and their progress, the input watch, the device key
 * and the access checks.
 *
 * Rules that hold for every function below:
 * - Threads: any function may be called from any thread, and several calls may run at once. The
 *   library never calls back into its caller.
 * - Blocking: a function marked "Blocks" returns only once its work, run on a helper thread of
 *   the library's, has ended; there is no time limit. While it waits on the main-loop thread (the
 *   thread that owns GLib's default main context, or the process's main thread while no thread
 *   owns it) it turns that context in slices of at most 50 ms, so the caller's windows keep
 *   drawing and its timers and queued main-thread work keep running; on any other thread it just
 *   waits. A function marked "Does not block" returns without waiting for other threads beyond
 *   a short lock (and, where it says so, the X server's answers on a connection of its own).
 * - Strings passed in are NUL-terminated UTF-8 (an invalid sequence is replaced, never refused);
 *   they are copied before any work starts, and the caller's memory is not touched afterwards.
 *   A path is given in the executable's text form of its bytes (tavrin::path_to_text), so that
 *   a path that is not UTF-8 crosses whole; a UTF-8 path without U+FFFD is that text itself.
 * - Strings returned (char *) are new NUL-terminated UTF-8 copies allocated with malloc. The
 *   caller owns each one and releases it exactly once with tavrin_string_free; the library keeps
 *   no reference to it. NULL is returned only where a function says so.
 * - No C++ exception leaves a function: a failure inside becomes the function's failure value. */
#ifndef TAVRIN_CAPTURE_H
#define TAVRIN_CAPTURE_H

#include <stdint.h>

#if defined(TAVRIN_CAPTURE_BUILDING)
#define TAVRIN_CAPTURE_API __attribute__((visibility("default")))
#else
#define TAVRIN_CAPTURE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes of the functions documented as returning "a result code". 6 is reserved for a
 * failure kind that nothing in the library produces: it is never returned, and no other meaning
 * may be given to it. */
enum {
  TAVRIN_OK = 0,
  TAVRIN_PERMISSION_MISSING = 1, /* window capture is not possible for this process */
  TAVRIN_WINDOW_GONE = 2,        /* no on-screen window that can be recorded has the id */
  TAVRIN_BUSY = 3,               /* a recording is running or starting */
  TAVRIN_FAILED = 4,             /* a NULL required argument, or any other failure */
  /* The microphone cannot be recorded on this system. Not returned on Linux, where no sound is
   * recorded and the microphone flag is ignored. */
  TAVRIN_MICROPHONE_UNSUPPORTED = 5
};

/* ---- Access ------------------------------------------------------------------------------ */

/* 1 when this process may capture windows, else 0: on X11, when $DISPLAY opens and offers
 * Composite 0.2 or later and DAMAGE. Never asks the user.
 * Does not block (beyond the X server's answers on a connection of its own). */
TAVRIN_CAPTURE_API int32_t tavrin_screen_access_granted(void);

/* 0 when this process may capture windows, 1 when it may not (note: the reverse of
 * tavrin_screen_access_granted). X11 has no prompt, so asking is the same check again.
 * Blocks. */
TAVRIN_CAPTURE_API int32_t tavrin_request_screen_access(void);

/* 1 when this process may watch the input of other programs, else 0: on X11, when $DISPLAY
 * opens and offers the RECORD extension. Never asks the user.
 * Does not block (beyond the X server's answers on a connection of its own). */
TAVRIN_CAPTURE_API int32_t tavrin_input_access_granted(void);

/* 0 when input may be watched, 1 when not (the reverse of tavrin_input_access_granted); the same
 * check, run on the caller's thread.
 * Does not block (beyond the X server's answers on a connection of its own). */
TAVRIN_CAPTURE_API int32_t tavrin_request_input_access(void);

/* ---- Windows ----------------------------------------------------------------------------- */

/* The windows that can be recorded, as one JSON text: an array of
 *   {"id", "app", "title", "width", "height", "thumbnail"?}
 * topmost first (thumbnail: a JPEG data URL, left out when no picture could be made), or a
 * failure object {"error": "permission"} or {"error": "failed"}. Never a partial list.
 * Returns a string the caller releases with tavrin_string_free; NULL only when no memory was
 * left for the copy.
 * Blocks until the whole list, pictures included, is made. */
TAVRIN_CAPTURE_API char* tavrin_list_windows(void);

/* ---- Recording --------------------------------------------------------------------------- */

/* Starts recording the window `window_id` into a new MP4 file at `path` (an existing file is
 * never replaced). The three flags count as true when non-zero: `shows_cursor` draws the pointer
 * into the pictures; `microphone` and `system_audio` are accepted and ignored (no sound is
 * recorded).
 * Returns a result code: TAVRIN_OK once the window is being recorded; TAVRIN_BUSY while a
 * recording runs or starts; TAVRIN_PERMISSION_MISSING when windows cannot be captured;
 * TAVRIN_WINDOW_GONE when no on-screen window that can be recorded has the id; TAVRIN_FAILED for
 * a NULL `path` (nothing is started) and any other failure, such as a file that cannot be
 * created. After any failure nothing records, and a new start may follow at once.
 * Blocks until the recording has started or failed. */
TAVRIN_CAPTURE_API int32_t tavrin_capture_start(uint32_t window_id, const char* path,
                                                int32_t microphone, int32_t system_audio,
                                                int32_t shows_cursor);

/* Pauses (`paused` non-zero) or resumes the recording: while paused, nothing is written and the
 * window's activity is not counted.
 * Returns a result code: TAVRIN_OK when a recording runs or starts (a pause given during the
 * start holds for the new take), TAVRIN_FAILED when there is none.
 * Does not block. */
TAVRIN_CAPTURE_API int32_t tavrin_capture_set_paused(int32_t paused);

/* Ends the recording, if any: waits for a start under way, stops the stream, pads the end of the
 * take to its time-lapse length and finishes the file.
 * Returns TAVRIN_OK always, also when nothing records or finishing the file fails (whether the
 * file is usable is for its reader to find out).
 * Blocks until the file is finished. */
TAVRIN_CAPTURE_API int32_t tavrin_capture_stop(void);

/* 1 while a recording runs or starts, else 0.
 * Does not block. */
TAVRIN_CAPTURE_API int32_t tavrin_capture_active(void);

/* Chooses the preset of the next start (a running recording keeps its own): `saver` non-zero
 * for the lower one (960 pixels on the longer side, 8 samples a second, 700 kbit/s), zero for
 * the normal one (1920 pixels, 15 samples a second, 1.2 Mbit/s).
 * Does not block. */
TAVRIN_CAPTURE_API void tavrin_capture_set_quality(int32_t saver);

/* Keeps live previews of the recorded window wanted for the next 1.2 seconds and returns the
 * latest one, a JPEG data URL, as a string the caller releases with tavrin_string_free; NULL
 * when there is none yet (between recordings, and on the first call of a recording) or no
 * memory was left for the copy.
 * Does not block: pictures are made on the library's own thread. */
TAVRIN_CAPTURE_API char* tavrin_capture_preview(void);

/* ---- Time-lapse jobs and their progress ----------------------------------------------------
 * Each job writes a new MP4 at `destination` (an existing file is never replaced; a job that
 * fails removes the file it created) and returns a result code: TAVRIN_OK, or TAVRIN_FAILED for
 * a NULL argument (nothing is started) and every failure. Each blocks until its file is
 * finished or the job has failed, and reports its progress through tavrin_lapse_progress.
 * Times are seconds written as decimal numbers ("0.533") separated by ",". */

/* A time-lapse of whole takes: `sources` holds one take path a line ("\n" between lines). */
TAVRIN_CAPTURE_API int32_t tavrin_make_timelapse(const char* sources, const char* destination);

/* The frames of the take `source` at the given `times`, copied without re-encoding. */
TAVRIN_CAPTURE_API int32_t tavrin_remux_at_times(const char* source, const char* times,
                                                 const char* destination);

/* The frames of several takes at the given times, encoded anew: `sources` holds one take path a
 * line and `times` one line of times a take, paired by position; an empty line of times stands
 * for a take that gives no frame. */
TAVRIN_CAPTURE_API int32_t tavrin_encode_at_times(const char* sources, const char* times,
                                                  const char* destination);

/* Copies the progress counters of the time-lapse jobs, read together, into each pointer that is
 * not NULL: `done` of `total` steps of the job (frames read or copied; done <= total) and the
 * frames `written` to its file so far. One triple serves all jobs and is never reset: it shows
 * the latest job's progress, zeros before the first job.
 * Does not block. */
TAVRIN_CAPTURE_API void tavrin_lapse_progress(uint64_t* done, uint64_t* total, uint64_t* written);

/* ---- Input watch -------------------------------------------------------------------------- */

/* Starts watching for signs of AI use (agent programs, input other programs synthesised,
 * machine-straight strokes, pointer jumps) with cleared counts; ignored while a watch runs.
 * Does not block: the watch runs on a thread of the library's. */
TAVRIN_CAPTURE_API void tavrin_ai_watch_start(void);

/* Pauses (`paused` non-zero) or resumes counting, whether or not a watch runs.
 * Does not block. */
TAVRIN_CAPTURE_API void tavrin_ai_watch_set_paused(int32_t paused);

/* Stops the watch and returns its verdict: the tags found ("app:<agent>", "input:synthetic",
 * "input:unchecked", "path:linear", "path:teleport") sorted by their bytes and joined with ",",
 * or "clear"; at most 139 characters. Without a running watch, the verdict of the counts as they
 * stand. A string the caller releases with tavrin_string_free; NULL only when no memory was left
 * for the copy.
 * Does not block: the watch's thread ends on its own. */
TAVRIN_CAPTURE_API char* tavrin_ai_watch_finish(void);

/* ---- Device key ---------------------------------------------------------------------------
 * One P-256 key per device, kept in a file under the application-data folder and created on
 * first use by any of these functions (once its argument checks have passed). They run on the
 * caller's thread and do not block beyond reading or creating that file. */

/* The device's public key: standard base64 of its DER SubjectPublicKeyInfo, 124 characters, as a
 * string the caller releases with tavrin_string_free; NULL when the key cannot be had. */
TAVRIN_CAPTURE_API char* tavrin_seal_public_key(void);

/* Signs the `len` bytes at `data` (ECDSA P-256 over their SHA-256 digest) and writes the
 * signature, r then s, 32 bytes each, to out[0..63].
 * Returns 64, the byte count written; or -1 when `data` or `out` is NULL, `len` is not within
 * 1..8192, `out_cap` is below 64, or the key cannot sign: then nothing is written. Both buffers
 * stay the caller's. */
TAVRIN_CAPTURE_API int32_t tavrin_seal_sign(const uint8_t* data, int32_t len, uint8_t* out,
                                            int32_t out_cap);

/* 1 when the 64-byte signature `sig` (r then s) over the 32-byte message `msg` verifies with the
 * device key, else 0 (also for a NULL pointer, `msg_len` other than 32 or `sig_len` other than
 * 64, checked before the key is touched). The message is hashed with SHA-256 as in
 * tavrin_seal_sign. */
TAVRIN_CAPTURE_API int32_t tavrin_seal_verify(const uint8_t* msg, int32_t msg_len,
                                              const uint8_t* sig, int32_t sig_len);

/* ---- Strings ------------------------------------------------------------------------------ */

/* Releases a string that a function of this library returned; NULL does nothing. Never pass it
 * any other memory, nor the same string twice.
 * Does not block. */
TAVRIN_CAPTURE_API void tavrin_string_free(char* s);

#ifdef __cplusplus
}
#endif

#endif /* TAVRIN_CAPTURE_H */
