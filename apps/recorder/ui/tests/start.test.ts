import { afterEach, describe, expect, it, vi } from 'vitest';
import { chooseSurface, osName } from '../src/start';
import {
  MINIMIZE_KEY,
  QUALITY_KEY,
  readMinimizeOnRecord,
  readQuality,
  readWindowMemory,
  WINDOWS_KEY,
  writeMinimizeOnRecord,
  writeWindowMemory,
} from '../src/storage';

describe('chooseSurface', () => {
  it.each([
    ['no preview, main window', null, 'main', { surface: { kind: 'panel' }, bodyClasses: [], glass: null }],
    ['no bridge', null, null, { surface: { kind: 'panel' }, bodyClasses: [], glass: null }],
    ['an empty preview', '', 'main', { surface: { kind: 'panel' }, bodyClasses: [], glass: null }],
    ['the chooser window', null, 'chooser', { surface: { kind: 'chooser', preview: false }, bodyClasses: ['surface-chooser'], glass: null }],
    ['preview=pick', 'pick', null, { surface: { kind: 'chooser', preview: true }, bodyClasses: ['preview', 'preview-pick'], glass: 'on' }],
    ['another preview', 'signin', null, { surface: { kind: 'panel' }, bodyClasses: ['preview', 'preview-signin'], glass: 'on' }],
    ['a preview in the chooser window', 'x', 'chooser', { surface: { kind: 'panel' }, bodyClasses: ['preview', 'preview-x'], glass: 'on' }],
    ['a preview with white space', 'a b\tc', null, { surface: { kind: 'panel' }, bodyClasses: ['preview', 'preview-abc'], glass: 'on' }],
  ])('%s', (_name, preview, label, choice) => {
    expect(chooseSurface(preview, label)).toEqual(choice);
  });

  it('gives class names the document accepts', () => {
    for (const name of chooseSurface(' x  y ', null).bodyClasses) expect(name).not.toMatch(/\s/);
  });
});

describe('osName', () => {
  it.each([
    ['MacIntel', '', 'mac'],
    ['', 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', 'mac'],
    ['Linux x86_64', 'Mozilla/5.0 (Macintosh)', 'win'],
    ['Linux x86_64', '', 'win'],
    ['Win32', '', 'win'],
  ])('%s / %s', (platform, agent, name) => {
    expect(osName(platform, agent)).toBe(name);
  });
});

describe('preferences', () => {
  function storage(values: Record<string, string>) {
    const map = new Map(Object.entries(values));
    vi.stubGlobal('localStorage', {
      getItem: (k: string) => map.get(k) ?? null,
      setItem: (k: string, v: string) => void map.set(k, v),
      removeItem: (k: string) => void map.delete(k),
    });
    return map;
  }

  afterEach(() => vi.unstubAllGlobals());

  it.each([
    [{ [QUALITY_KEY]: 'high' }, 'normal'],
    [{ [QUALITY_KEY]: 'saver' }, 'saver'],
    [{}, 'normal'],
  ])('reads quality %j as %s', (values, quality) => {
    storage(values);
    expect(readQuality()).toBe(quality);
  });

  it.each([
    [{}, true],
    [{ [MINIMIZE_KEY]: 'yes' }, true],
    [{ [MINIMIZE_KEY]: 'off' }, false],
  ])('reads minimize-on-record %j as %s', (values, on) => {
    storage(values);
    expect(readMinimizeOnRecord()).toBe(on);
  });

  it.each([
    ['corrupt JSON', '{"a": '],
    ['an array', '[1,2]'],
    ['a number', '7'],
    ['null', 'null'],
  ])('reads %s under the remembered windows as none', (_name, text) => {
    storage({ [WINDOWS_KEY]: text });
    expect(readWindowMemory()).toEqual({});
  });

  it('writes and reads back', () => {
    const map = storage({});
    writeMinimizeOnRecord(false);
    writeWindowMemory({ a: { app: 'Krita', title: 'sketch.kra' } });
    expect(map.get(MINIMIZE_KEY)).toBe('off');
    expect(readWindowMemory()).toEqual({ a: { app: 'Krita', title: 'sketch.kra' } });
  });

  it('falls back when storage refuses access', () => {
    vi.stubGlobal('localStorage', {
      getItem: () => {
        throw new Error('SecurityError');
      },
      setItem: () => {
        throw new Error('QuotaExceededError');
      },
    });
    expect(readQuality()).toBe('normal');
    expect(readMinimizeOnRecord()).toBe(true);
    expect(() => writeMinimizeOnRecord(true)).not.toThrow();
  });
});
