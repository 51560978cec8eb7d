// The signed text that describes one uploaded segment. The web service rebuilds the same text from
// the fields it receives and checks the device's signature over its exact UTF-8 bytes, so the form
// is fixed byte for byte: one line, members in ascending key order by UTF-16 code units, safe
// integers in plain digits, strings in the standard JSON escapes with lower-case hexadecimal.

export const MANIFEST_NUMBER_TEXT = 'A manifest number must be an integer.';

/** The app the manifest names; the web service checks this exact text. */
export const RECORDED_APP = 'macos.tavrin';

const SHORT_ESCAPES: Record<string, string> = {
  '"': '\\"',
  '\\': '\\\\',
  '\b': '\\b',
  '\f': '\\f',
  '\n': '\\n',
  '\r': '\\r',
  '\t': '\\t',
};

function stringText(value: string): string {
  let out = '"';
  for (const ch of value) {
    const short = SHORT_ESCAPES[ch];
    if (short !== undefined) out += short;
    else if (ch.charCodeAt(0) < 0x20) out += `\\u${ch.charCodeAt(0).toString(16).padStart(4, '0')}`;
    else out += ch;
  }
  return `${out}"`;
}

function manifestValue(value: unknown): string {
  if (typeof value === 'number') {
    if (!Number.isSafeInteger(value)) throw new Error(MANIFEST_NUMBER_TEXT);
    return String(value);
  }
  if (typeof value === 'string') return stringText(value);
  return JSON.stringify(value);
}

/** The canonical text of a flat record; members whose value is undefined are left out. */
export function canonicalJson(record: Readonly<Record<string, unknown>>): string {
  const keys = Object.keys(record)
    .filter((key) => record[key] !== undefined)
    .sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
  return `{${keys.map((key) => `${stringText(key)}:${manifestValue(record[key])}`).join(',')}}`;
}

export interface ManifestInputs {
  aiUse?: string | null;
  artworkId: string;
  captureHash: string;
  deviceId: string;
  nonce?: string | null;
  previousHash?: string | null;
  recordedDuration: number;
  segmentId: string;
  uploadHash: string;
}

const present = (value: string | null | undefined) => (typeof value === 'string' && value !== '' ? value : undefined);

/** The manifest text: optional texts only when non-empty, and the recorded app added. */
export function buildManifest(inputs: ManifestInputs): string {
  return canonicalJson({
    ...inputs,
    aiUse: present(inputs.aiUse),
    nonce: present(inputs.nonce),
    previousHash: present(inputs.previousHash),
    recordedApp: RECORDED_APP,
  });
}

/** A clip's length for the manifest: whole seconds, halves up, never below 0. */
export function recordedDuration(seconds: number): number {
  return Math.max(0, Math.round(seconds));
}
