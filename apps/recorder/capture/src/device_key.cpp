// The device signing key is not available in this build yet: callers see "no key".
#include "tavrin_capture.h"

extern "C" {
char* tavrin_seal_public_key(void) { return nullptr; }
int32_t tavrin_seal_sign(const uint8_t*, int32_t, uint8_t*, int32_t) { return -1; }
int32_t tavrin_seal_verify(const uint8_t*, int32_t, const uint8_t*, int32_t) { return 0; }
}
