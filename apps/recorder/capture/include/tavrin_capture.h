/* The capture library's C interface: recording one window into a sped-up MP4 take, the live
 * preview, the window list, time-lapse jobs and their progress, the input watch, the device key
 * and the access checks. Every char * returned is malloc'd; release it with tavrin_string_free. */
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

/* Result codes of the int32_t functions. */
enum {
  TAVRIN_OK = 0,
  TAVRIN_PERMISSION_MISSING = 1,
  TAVRIN_WINDOW_GONE = 2,
  TAVRIN_BUSY = 3,
  TAVRIN_FAILED = 4,
  TAVRIN_MICROPHONE_UNSUPPORTED = 5
};

/* Access. */
TAVRIN_CAPTURE_API int32_t tavrin_screen_access_granted(void);
TAVRIN_CAPTURE_API int32_t tavrin_request_screen_access(void);
TAVRIN_CAPTURE_API int32_t tavrin_input_access_granted(void);
TAVRIN_CAPTURE_API int32_t tavrin_request_input_access(void);

/* Windows. */
TAVRIN_CAPTURE_API char* tavrin_list_windows(void);

/* Recording. */
TAVRIN_CAPTURE_API int32_t tavrin_capture_start(uint32_t window_id, const char* path,
                                                int32_t microphone, int32_t system_audio,
                                                int32_t shows_cursor);
TAVRIN_CAPTURE_API int32_t tavrin_capture_set_paused(int32_t paused);
TAVRIN_CAPTURE_API int32_t tavrin_capture_stop(void);
TAVRIN_CAPTURE_API int32_t tavrin_capture_active(void);
TAVRIN_CAPTURE_API void tavrin_capture_set_quality(int32_t saver);
TAVRIN_CAPTURE_API char* tavrin_capture_preview(void);

/* Time-lapse jobs and their progress. */
TAVRIN_CAPTURE_API int32_t tavrin_make_timelapse(const char* sources, const char* destination);
TAVRIN_CAPTURE_API int32_t tavrin_remux_at_times(const char* source, const char* times,
                                                 const char* destination);
TAVRIN_CAPTURE_API int32_t tavrin_encode_at_times(const char* sources, const char* times,
                                                  const char* destination);
TAVRIN_CAPTURE_API void tavrin_lapse_progress(uint64_t* done, uint64_t* total, uint64_t* written);

/* Input watch. */
TAVRIN_CAPTURE_API void tavrin_ai_watch_start(void);
TAVRIN_CAPTURE_API void tavrin_ai_watch_set_paused(int32_t paused);
TAVRIN_CAPTURE_API char* tavrin_ai_watch_finish(void);

/* Device key. */
TAVRIN_CAPTURE_API char* tavrin_seal_public_key(void);
TAVRIN_CAPTURE_API int32_t tavrin_seal_sign(const uint8_t* data, int32_t len, uint8_t* out,
                                            int32_t out_cap);
TAVRIN_CAPTURE_API int32_t tavrin_seal_verify(const uint8_t* msg, int32_t msg_len,
                                              const uint8_t* sig, int32_t sig_len);

/* Strings. */
TAVRIN_CAPTURE_API void tavrin_string_free(char* s);

#ifdef __cplusplus
}
#endif

#endif /* TAVRIN_CAPTURE_H */
