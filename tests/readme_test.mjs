// The README quotes what the user sees: every text in double quotes outside code is one the
// program shows (a message, a control's label, a menu item), so it must stand in the sources of
// the page or of the executable, byte for byte. A README that names a control the program does not
// have, or quotes a message in other words, fails here.
//
// usage: node readme_test.mjs <repository>

import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

const top = process.argv[2];

// Quoted words that are parts of the program's texts, not texts of their own; and words that the
// README quotes as what this program does not say (other platforms' messages do).
const PARTS = ['this computer'];
const NOT_SHOWN = ['this Mac'];

/** The README's prose: code blocks and code spans taken out, lines joined. */
function prose(markdown) {
  return markdown
    .split('\n')
    .filter((line) => !line.startsWith('    '))
    .join(' ')
    .replace(/``.*?``|`[^`]*`/g, ' ')
    .replace(/\s+/g, ' ');
}

function quotedTexts(markdown) {
  return [...new Set([...prose(markdown).matchAll(/"([^"]+)"/g)].map((m) => m[1]))]
    .filter((text) => text.length > 1);
}

function sources(folder, out = []) {
  for (const entry of readdirSync(folder, { withFileTypes: true })) {
    if (entry.name === 'node_modules' || entry.name === 'tests' || entry.name.startsWith('.')) continue;
    const path = join(folder, entry.name);
    if (entry.isDirectory()) sources(path, out);
    else if (/\.(tsx?|cpp|h|js)$/.test(entry.name)) out.push(readFileSync(path, 'utf8'));
  }
  return out;
}

const escape = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

/**
 * Where the program holds the text as a whole: a string of its own, or a whole text between tags.
 * A text quoted with "… " before it may end a longer one, one with " …" after it may begin one,
 * and a sentence may follow another in the same string.
 */
function wholeText(text) {
  const open = '[\'"`>]\\s*';
  const close = '\\s*[\'"`<]';
  if (text.startsWith('… ')) return new RegExp(escape(text.slice(2)) + close);
  if (text.endsWith(' …')) return new RegExp(open + escape(text.slice(0, -2)));
  if (/[.?!]$/.test(text)) return new RegExp(`(?:${open}|[.?!] )${escape(text)}${close}`);
  return new RegExp(open + escape(text) + close);
}

test('every text the README quotes is one the program shows', () => {
  const readme = readFileSync(join(top, 'README.md'), 'utf8');
  const code = [
    ...sources(join(top, 'apps', 'recorder', 'ui', 'src')),
    ...sources(join(top, 'apps', 'recorder', 'app')),
    ...sources(join(top, 'apps', 'recorder', 'capture')),
    ...sources(join(top, 'libs')),
  ];
  // JSX and C++ may break a text across lines.
  const flat = code.map((text) => text.replace(/\s+/g, ' '));
  const texts = quotedTexts(readme);
  assert.ok(texts.length > 20, `too few quoted texts found: ${texts}`);
  const shown = (text) =>
    PARTS.includes(text) ? flat.some((source) => source.includes(text)) : flat.some((source) => wholeText(text).test(source));
  const missing = texts.filter((text) => !NOT_SHOWN.includes(text) && !shown(text));
  assert.deepEqual(missing, [], 'quoted in the README, but shown nowhere');
  for (const text of NOT_SHOWN) {
    assert.ok(!flat.some((source) => source.includes(text)), `"${text}" is shown after all`);
  }
});
