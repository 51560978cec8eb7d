// What the page shows of a text from outside: the words, without the characters that hide, break or
// reorder them.

import { describe, expect, it } from 'vitest';
import { shownText } from '../src/web/text';

const hex = (code: number) => `U+${code.toString(16).toUpperCase().padStart(4, '0')}`;

describe('shownText', () => {
  it.each([
    ['right-to-left marks around numbers', 'Kept \u200F1, 2, 3\u200F clips.', 'Kept 1, 2, 3 clips.'],
    ['a left-to-right mark', 'Segment\u200E 7 closed.', 'Segment 7 closed.'],
    ['an Arabic letter mark', 'تم\u061C 3 مقاطع', 'تم 3 مقاطع'],
    ['an override it never closes', '\u202Eevil.exe', 'evil.exe'],
    ['an isolate and an embedding', '\u2068x\u2069 \u202By\u202C', 'x y'],
    ['joiners that words of Persian and emoji need', 'می\u200Cخواهم 👩\u200D🎨', 'می\u200Cخواهم 👩\u200D🎨'],
    ['a word joiner and a no-break space', 'A\u2060B\u00A0C', 'A\u2060B\u00A0C'],
    ['breaks and tabs between words', 'Try\r\n\tagain.', 'Try again.'],
    ['nothing but marks and blanks', '\u200F \u200E\u061C\n', ''],
  ])('shows %s as its words alone', (_name, text, shown) => {
    expect(shownText(text)).toBe(shown);
  });

  it("drops every character of Unicode's Bidi_Control property, and no other but the controls", () => {
    const dropped: string[] = [];
    for (let code = 0; code <= 0x10ffff; code += 1) {
      if (code >= 0xd800 && code <= 0xdfff) continue;
      const char = String.fromCodePoint(code);
      const shown = shownText(`a${char}b`);
      if (shown === `a${char}b`) continue;
      // Line breaks and tabs become a space; other controls go.
      if (/\p{Cc}/u.test(char)) {
        expect(['ab', 'a b']).toContain(shown);
        continue;
      }
      expect(shown).toBe('ab');
      dropped.push(hex(code));
    }
    const bidiControls: string[] = [];
    for (let code = 0; code <= 0x10ffff; code += 1) {
      if (!(code >= 0xd800 && code <= 0xdfff) && /\p{Bidi_Control}/u.test(String.fromCodePoint(code))) bidiControls.push(hex(code));
    }
    expect(bidiControls).toHaveLength(12);
    expect(dropped).toEqual(bidiControls);
  });
});
