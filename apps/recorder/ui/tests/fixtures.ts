// What the page's tests share: the ids they use, a local storage in memory, and the library's
// artworks and the executable's takes as the page receives them.

import type { TakeEntry } from '../src/bridge';
import type { LibraryArtwork } from '../src/web/client';

export const ART = '11111111-1111-4111-8111-111111111111';
export const OTHER = '22222222-2222-4222-8222-222222222222';
export const DEVICE = '33333333-3333-4333-8333-333333333333';

/** The web view's local storage, in memory. */
export class MemoryStorage {
  private readonly items = new Map<string, string>();
  get length() {
    return this.items.size;
  }
  key(i: number) {
    return [...this.items.keys()][i] ?? null;
  }
  getItem(key: string) {
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    this.items.set(key, String(value));
  }
  removeItem(key: string) {
    this.items.delete(key);
  }
  keys() {
    return [...this.items.keys()];
  }
}

/** An unpublished artwork of the library. */
export const artwork = (id: string, title = id, createdAt = '2026-01-01T00:00:00Z', extra: Partial<LibraryArtwork> = {}): LibraryArtwork => ({
  id,
  slug: id,
  title,
  published: false,
  imagePath: null,
  createdAt,
  ...extra,
});

/** A sealed, unchanged local take of one second. */
export const take = (artworkId: string, recordedAt: number, extra: Partial<TakeEntry> = {}): TakeEntry => ({
  artworkId,
  path: `/t/${artworkId}-${recordedAt}.mp4`,
  recordedAt,
  seconds: 1,
  sealed: true,
  integrity: 'ok',
  aiUse: null,
  ...extra,
});
