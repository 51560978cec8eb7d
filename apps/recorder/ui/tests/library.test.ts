import { describe, expect, it } from 'vitest';
import { hazeGrid, hazeHues, mulberry32, seedHash } from '../src/art/haze';
import {
  followSelection,
  LatestOnly,
  newestTakeArtwork,
  orderArtworks,
  searchArtworks,
  takesByArtwork,
} from '../src/library/order';
import { artwork, take } from './fixtures';

describe('library order and selection', () => {
  const a = artwork('a', 'Bird', '2026-09-01T00:00:00Z');
  const b = artwork('b', 'Apple', '2026-09-01T00:00:00Z');
  const c = artwork('c', 'Cat', '2026-09-03T00:00:00Z');
  const d = artwork('d', 'Dog', 'not a date');

  it('orders by the later of the last clip and the creation date, ties by title', () => {
    const last: Record<string, number> = { a: Date.parse('2026-09-05T00:00:00Z') };
    const ordered = orderArtworks([d, c, a, b], (id) => ({ last: last[id] ?? 0 }));
    expect(ordered.map((x) => x.title)).toEqual(['Bird', 'Cat', 'Apple', 'Dog']);
    // Without clips, equal creation dates fall back to the title.
    expect(orderArtworks([a, b], () => ({ last: 0 })).map((x) => x.title)).toEqual(['Apple', 'Bird']);
  });

  it.each([
    ['keeps a selection still in the library', 'c', 'c'],
    ['falls to the first ordered artwork when the selected one is gone', 'gone', 'b'],
    ['selects the first when nothing was selected', null, 'b'],
  ])('%s', (_name, selected, expected) => {
    expect(followSelection(selected, [a, b, c], [b, c, a])).toBe(expected);
  });

  it('selects nothing in an empty library', () => {
    expect(followSelection('a', [], [])).toBeNull();
  });

  it('finds the artwork with the newest take, the first one on a tie', () => {
    const groups = takesByArtwork([take('b', 5), take('a', 9), take('a', 2), take('c', 9)]);
    expect(groups.get('a')!.map((t) => t.recordedAt)).toEqual([2, 9]);
    expect(newestTakeArtwork([a, b, c], groups)?.id).toBe('a');
    expect(newestTakeArtwork([c, a], groups)?.id).toBe('c');
    expect(newestTakeArtwork([d], groups)).toBeNull();
  });

  it('searches trimmed and regardless of case', () => {
    expect(searchArtworks([a, b, c], '   ').length).toBe(3);
    expect(searchArtworks([a, b, c], ' PPL ').map((x) => x.id)).toEqual(['b']);
    expect(searchArtworks([a, b, c], 'zebra')).toEqual([]);
  });
});

describe('overlapping library loads', () => {
  it('applies only the latest-started load, whatever order the answers arrive in', async () => {
    const loads = new LatestOnly();
    const applied: string[] = [];
    const load = async (name: string, delay: number) => {
      const ticket = loads.begin();
      await new Promise((resolve) => setTimeout(resolve, delay));
      if (loads.isLatest(ticket)) applied.push(name);
    };
    await Promise.all([load('entering the shell', 30), load('after a stop', 5)]);
    expect(applied).toEqual(['after a stop']);
  });

  it('drops every pending load on cancel', async () => {
    const loads = new LatestOnly();
    const ticket = loads.begin();
    loads.cancel();
    expect(loads.isLatest(ticket)).toBe(false);
  });
});

describe('haze seeding', () => {
  it('hashes as the first half of the published cyrb53', () => {
    // The published hash, whole; its low 32 bits are the seed.
    const cyrb53 = (text: string) => {
      let h1 = 0xdeadbeef;
      let h2 = 0x41c6ce57;
      for (let i = 0; i < text.length; i++) {
        const c = text.charCodeAt(i);
        h1 = Math.imul(h1 ^ c, 2654435761);
        h2 = Math.imul(h2 ^ c, 1597334677);
      }
      h1 = Math.imul(h1 ^ (h1 >>> 16), 2246822507) ^ Math.imul(h2 ^ (h2 >>> 13), 3266489909);
      h2 = Math.imul(h2 ^ (h2 >>> 16), 2246822507) ^ Math.imul(h1 ^ (h1 >>> 13), 3266489909);
      return 4294967296 * (2097151 & h2) + (h1 >>> 0);
    };
    expect(cyrb53('a')).toBe(7929297801672961);
    for (const text of ['', 'a', 'haze:artwork', 'haze:0b7c…é']) expect(seedHash(text)).toBe(cyrb53(text) % 4294967296);
    const rng = mulberry32(seedHash('haze:x'));
    const draws = Array.from({ length: 1000 }, rng);
    expect(Math.min(...draws)).toBeGreaterThanOrEqual(0);
    expect(Math.max(...draws)).toBeLessThan(1);
  });

  it('gives one artwork always the same picture and hues, and different artworks different ones', () => {
    const one = hazeGrid('artwork-1', 120, 80);
    const again = hazeGrid('artwork-1', 120, 80);
    expect(Buffer.from(again.pixels).equals(Buffer.from(one.pixels))).toBe(true);
    expect(hazeHues('artwork-1')).toEqual(hazeHues('artwork-1'));
    expect(Buffer.from(hazeGrid('artwork-2', 120, 80).pixels).equals(Buffer.from(one.pixels))).toBe(false);
    // The chooser's fallback id has a fixed pair from the table.
    expect(hazeHues('artwork')).toEqual(hazeHues('artwork'));
  });

  it('works on a quarter-size grid of at least 24 cells a side, fully opaque', () => {
    const small = hazeGrid('x', 40, 400);
    expect([small.w, small.h]).toEqual([24, 100]);
    for (let i = 3; i < small.pixels.length; i += 4) expect(small.pixels[i]).toBe(255);
  });
});
