// Texts and addresses that come from outside (the web service, the upload's answer) made safe to
// show: words go through as they are, but nothing that could hide, reorder or break them, and no
// address that leads away from the site. Titles and names are shown as they came, every character
// kept: where one stands inside a sentence the view isolates it (`<bdi>`), so it cannot reorder
// the words around it.

/** Line breaks and tabs: between words they become one space. */
const BREAKS = new Set([0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x85]);

/**
 * Control characters (C0, DEL, C1) and every character of Unicode's Bidi_Control property: the
 * marks (ALM U+061C, LRM U+200E, RLM U+200F), the embeddings and overrides (U+202A–U+202E) and the
 * isolates (U+2066–U+2069). A mark alone reorders what stands around it.
 */
function hidden(code: number): boolean {
  return (
    code < 0x20 ||
    (code >= 0x7f && code <= 0x9f) ||
    code === 0x061c ||
    code === 0x200e ||
    code === 0x200f ||
    (code >= 0x202a && code <= 0x202e) ||
    (code >= 0x2066 && code <= 0x2069)
  );
}

/**
 * A text of the web service or of an upload's answer as the page shows it: control characters
 * removed (a run of line breaks and tabs becomes one space), every direction control dropped,
 * blanks at either end trimmed; every other character unchanged.
 */
export function shownText(text: string): string {
  let out = '';
  let gap = false;
  for (const char of text) {
    const code = char.codePointAt(0) ?? 0;
    if (BREAKS.has(code)) {
      gap = true;
    } else if (!hidden(code)) {
      if (gap) out += ' ';
      gap = false;
      out += char;
    }
  }
  return out.trim();
}

/**
 * A failure whose message came from outside, with the message made as shownText makes it; the
 * error keeps its kind. A non-empty string is cleaned the same way; anything else is returned as
 * it is.
 */
export function withShownText(reason: unknown): unknown {
  if (reason instanceof Error) {
    reason.message = shownText(reason.message);
    return reason;
  }
  return typeof reason === 'string' ? shownText(reason) : reason;
}

/**
 * The address of a picture on the site: `path` (absolute, or relative to the site) resolved by the
 * URL parser against `site`; null when it cannot be read or leads to another origin than the
 * site's.
 */
export function siteAddress(path: string, site: string): string | null {
  try {
    const base = new URL(site);
    const url = new URL(path, `${base.origin}/`);
    return url.origin === base.origin ? url.href : null;
  } catch {
    return null;
  }
}
