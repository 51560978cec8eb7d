import { describe, expect, it } from 'vitest';
import { artProgramPattern, creativeApps, isArtProgramName, looksLikeArtProgram } from '../src/catalogue';

describe('the creative-apps catalogue', () => {
  const { apps } = creativeApps;

  it('holds 63 core and 34 adjacent programs under unique ids, in the nine categories', () => {
    expect(apps).toHaveLength(97);
    expect(apps.filter((a) => a.tier === 'core')).toHaveLength(63);
    expect(apps.filter((a) => a.tier === 'adjacent')).toHaveLength(34);
    expect(new Set(apps.map((a) => a.id)).size).toBe(97);
    for (const a of apps) expect(a.id).toMatch(/^[a-z0-9]+(-[a-z0-9]+)*$/);
    const count = (tier: string, category: string) =>
      apps.filter((a) => a.tier === tier && a.category === category).length;
    expect(creativeApps.categories.map((c) => [count('core', c), count('adjacent', c)])).toEqual([
      [18, 4],
      [3, 0],
      [5, 2],
      [7, 0],
      [18, 7],
      [12, 5],
      [0, 5],
      [0, 7],
      [0, 4],
    ]);
    expect(creativeApps.neverSuggest.map((n) => n.name)).toEqual([
      'DiffusionBee',
      'ComfyUI',
      'Draw Things',
      'InvokeAI',
      'Topaz Gigapixel AI',
      'Topaz Photo AI',
      'Wacom Center',
    ]);
    expect(creativeApps.web).toHaveLength(10);
    expect(creativeApps.web.filter((w) => w.tier === 'adjacent').map((w) => w.name)).toEqual(['Figma', 'Penpot']);
  });

  it('never suggests a program of the never-suggest list', () => {
    const names = new Set(apps.map((a) => a.name.toLowerCase()));
    for (const n of creativeApps.neverSuggest) {
      expect(names.has(n.name.toLowerCase())).toBe(false);
      expect(isArtProgramName(n.name)).toBe(false);
    }
  });
});

describe('art-program matching', () => {
  // [application name, gets the "Art program" chip, is ordered among the art programs]
  const cases: [string, boolean, boolean][] = [
    ['Adobe Photoshop', true, true],
    ['Adobe Photoshop 2025', false, true],
    ['Photoshop', false, true],
    ['  krita  ', true, true],
    ['Krita 5', false, true],
    ['Affinity Publisher', false, true],
    ['Figma', false, true],
    ['Procreate', false, true],
    ['PaintTool SAI', true, true],
    ['Paint Tool SAI', false, true],
    ['Moho', true, false],
    ['Cinema 4D', true, false],
    ['Houdini', true, false],
    ['Canva', false, false],
    ['DiffusionBee', false, false],
    ['Terminal', false, false],
    ['', false, false],
    // X window class names of the common art programs on Linux.
    ['krita', true, true],
    ['Gimp-2.10', true, true],
    ['Gimp', true, true],
    ['org.inkscape.Inkscape', true, true],
    ['Inkscape', true, true],
    ['Blender', true, true],
    ['MyPaint', true, false],
    ['Mypaint', true, false],
    // A class pattern covers the whole name, not a part of it.
    ['org.inkscape.Inkscape.Helper', false, true],
    ['libgimp-plugin', false, true],
  ];

  it.each(cases)('%j: chip %s, ordered first %s', (name, chip, ordered) => {
    expect(isArtProgramName(name)).toBe(chip);
    expect(looksLikeArtProgram(name)).toBe(ordered);
  });

  it('keeps no state between pattern tests', () => {
    expect(artProgramPattern.global || artProgramPattern.sticky).toBe(false);
    expect([1, 2, 3].map(() => artProgramPattern.test('Krita'))).toEqual([true, true, true]);
  });
});
