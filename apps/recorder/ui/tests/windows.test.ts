import { describe, expect, it } from 'vitest';
import type { CaptureWindow } from '../src/bridge';
import { isArtProgramName, looksLikeArtProgram } from '../src/catalogue';
import {
  findRememberedWindow,
  isRememberedWindow,
  orderWindows,
  preselectWindow,
  sourceLabel,
  windowName,
} from '../src/picker/windows';

let next = 1;
const win = (app: string, title: string): CaptureWindow => ({ id: next++, app, title, width: 800, height: 600, thumbnail: null });

const terminal = win('xterm', 'bash');
const browser = win('Chromium', 'Mail');
const gimp = win('Gimp-2.10', 'sketch.xcf');
const krita = win('krita', 'harbor.kra');
const krita2 = win('krita', 'orchard.kra');
const inkscape = win('org.inkscape.Inkscape', 'logo.svg');

describe('window order and preselection', () => {
  it('puts the remembered window first, then art programs, each group as listed', () => {
    const list = [terminal, gimp, browser, krita, inkscape, krita2];
    expect(orderWindows(list, { app: 'krita', title: 'orchard.kra' })).toEqual([krita2, gimp, krita, inkscape, terminal, browser]);
    expect(orderWindows(list, null)).toEqual([gimp, krita, inkscape, krita2, terminal, browser]);
  });

  it('finds a remembered window by app and title, else the only window of its app', () => {
    expect(findRememberedWindow([terminal, krita, krita2], { app: 'krita', title: 'orchard.kra' })).toBe(krita2);
    // The title changed and the app has one window: that one, but it is neither first nor pinned.
    const renamed = { app: 'Gimp-2.10', title: 'old.xcf' };
    expect(findRememberedWindow([terminal, gimp], renamed)).toBe(gimp);
    expect(preselectWindow([terminal, browser, gimp], renamed)).toBe(gimp.id);
    expect(orderWindows([terminal, browser, gimp], renamed)[0]).toBe(gimp);
    expect(isRememberedWindow(gimp, renamed)).toBe(false);
    // Several windows of the app and none with the title, or no window of the app: none.
    expect(findRememberedWindow([krita, krita2], { app: 'krita', title: 'gone.kra' })).toBeNull();
    expect(findRememberedWindow([terminal], { app: 'krita', title: 'x' })).toBeNull();
    expect(findRememberedWindow([terminal], null)).toBeNull();
  });

  it.each([
    ['an art program first', [terminal, browser, inkscape, gimp], inkscape.id],
    ['the first window without art programs', [browser, terminal], browser.id],
    ['nothing in an empty list', [], null],
  ])('preselects %s', (_, list, id) => {
    expect(preselectWindow(list, { app: 'krita', title: 'missing' })).toBe(id);
  });
});

describe('art programs', () => {
  it.each([
    ['krita', true, true],
    ['  Krita  ', true, true],
    ['Krita 5', false, true],
    // X window classes of GIMP and Inkscape take the catalogue's Linux names.
    ['Gimp-2.10', true, true],
    ['org.inkscape.Inkscape', true, true],
    ['Inkscape', true, true],
    ['Affinity Publisher', false, true],
    ['Figma', false, true],
    ['PaintTool SAI', true, true],
    ['Paint Tool SAI', false, true],
    ['Moho', true, false],
    ['xterm', false, false],
    ['', false, false],
  ])('%j: chip %s, ordered first %s', (app, chip, first) => {
    expect(isArtProgramName(app)).toBe(chip);
    expect(looksLikeArtProgram(app)).toBe(first);
    expect(looksLikeArtProgram(app)).toBe(first); // the pattern keeps no state between calls
  });
});

describe('window texts', () => {
  it('names a window by its app and title, an untitled one as such', () => {
    expect(sourceLabel(krita)).toBe('krita · harbor.kra');
    expect(sourceLabel(win('feh', ''))).toBe('feh');
    expect(windowName(win('feh', ''))).toBe('feh, Untitled window');
    expect(windowName(krita)).toBe('krita, harbor.kra');
  });
});
