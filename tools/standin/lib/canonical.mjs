// The canonical text of a segment manifest: one line, members in ascending key order compared by
// UTF-16 code units, safe integers in plain digits, strings in standard JSON escapes (short forms for
// \b \f \n \r \t, lower-case \u00xx for the other control characters, everything else as is).

function stringText(value) {
  let out = '"';
  for (const ch of value) {
    const code = ch.codePointAt(0);
    if (ch === '"') out += '\\"';
    else if (ch === '\\') out += '\\\\';
    else if (ch === '\b') out += '\\b';
    else if (ch === '\f') out += '\\f';
    else if (ch === '\n') out += '\\n';
    else if (ch === '\r') out += '\\r';
    else if (ch === '\t') out += '\\t';
    else if (code < 0x20) out += '\\u' + code.toString(16).padStart(4, '0');
    else out += ch;
  }
  return out + '"';
}

function valueText(value) {
  if (typeof value === 'number') {
    if (!Number.isSafeInteger(value)) throw new Error('A manifest number must be an integer.');
    return String(value);
  }
  if (typeof value === 'string') return stringText(value);
  return JSON.stringify(value);
}

/** Canonical text of a flat record; members whose value is undefined are left out. */
export function canonicalJson(record) {
  const keys = Object.keys(record)
    .filter((key) => record[key] !== undefined)
    .sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
  return '{' + keys.map((key) => stringText(key) + ':' + valueText(record[key])).join(',') + '}';
}
