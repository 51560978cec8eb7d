/**
 * The text shown for a failure: the message of an error object, a non-empty string unchanged, else
 * the caller's own fallback text (also for an error whose message is empty).
 */
export function errorText(reason: unknown, fallback: string): string {
  if (reason instanceof Error) return reason.message !== '' ? reason.message : fallback;
  if (typeof reason === 'string' && reason !== '') return reason;
  if (reason && typeof reason === 'object') {
    const message = (reason as { message?: unknown }).message;
    if (typeof message === 'string' && message !== '') return message;
  }
  return fallback;
}
