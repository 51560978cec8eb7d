// The library as the panel derives it: takes grouped by artwork, artworks ordered by their latest
// activity, the selection that follows the order, and the artwork with the newest take.

import type { TakeEntry } from '../bridge';
import type { LibraryArtwork } from '../web/client';
import type { ClipSummary } from './clips';

/** Takes grouped by artwork id, each group in recording order. */
export function takesByArtwork(takes: readonly TakeEntry[]): Map<string, TakeEntry[]> {
  const groups = new Map<string, TakeEntry[]>();
  for (const take of takes) {
    const group = groups.get(take.artworkId);
    if (group) group.push(take);
    else groups.set(take.artworkId, [take]);
  }
  for (const group of groups.values()) group.sort((a, b) => a.recordedAt - b.recordedAt);
  return groups;
}

function createdTime(artwork: LibraryArtwork): number {
  const t = Date.parse(artwork.createdAt);
  return Number.isFinite(t) ? t : 0;
}

/** Newest activity first: the later of the last clip's time and the creation time; ties by title. */
export function orderArtworks(
  artworks: readonly LibraryArtwork[],
  summaryOf: (id: string) => Pick<ClipSummary, 'last'>,
): LibraryArtwork[] {
  const keyed = artworks.map((artwork) => ({
    artwork,
    time: Math.max(summaryOf(artwork.id).last || 0, createdTime(artwork)),
  }));
  keyed.sort((a, b) => b.time - a.time || a.artwork.title.localeCompare(b.artwork.title));
  return keyed.map((k) => k.artwork);
}

/** The selection kept while its artwork is in the library, else the first ordered artwork. */
export function followSelection(
  selected: string | null,
  artworks: readonly LibraryArtwork[],
  ordered: readonly LibraryArtwork[],
): string | null {
  if (selected !== null && artworks.some((a) => a.id === selected)) return selected;
  return ordered[0]?.id ?? null;
}

/** The artwork whose newest take is the newest of all, scanning in library order; ties keep the first. */
export function newestTakeArtwork(
  artworks: readonly LibraryArtwork[],
  groups: ReadonlyMap<string, readonly TakeEntry[]>,
): LibraryArtwork | null {
  let best: LibraryArtwork | null = null;
  let bestTime = Number.NEGATIVE_INFINITY;
  for (const artwork of artworks) {
    const group = groups.get(artwork.id);
    const newest = group?.[group.length - 1];
    if (newest && newest.recordedAt > bestTime) {
      best = artwork;
      bestTime = newest.recordedAt;
    }
  }
  return best;
}

/** Search: trimmed, lower-cased, matched anywhere in the title. */
export function searchArtworks(recent: readonly LibraryArtwork[], query: string): LibraryArtwork[] {
  const needle = query.trim().toLowerCase();
  if (needle === '') return [...recent];
  return recent.filter((a) => a.title.toLowerCase().includes(needle));
}

/**
 * Loads that may overlap (entering the shell, a stop, a removal, a finished upload each start one):
 * only the latest-started one may apply its answer, so an older answer arriving last never
 * overwrites newer lists. `begin` hands out a ticket; `isLatest` tells whether it is still current.
 */
export class LatestOnly {
  private last = 0;

  begin(): number {
    return ++this.last;
  }

  isLatest(ticket: number): boolean {
    return ticket === this.last;
  }

  /** Makes every ticket handed out so far stale (a sign-out, a change of account). */
  cancel(): void {
    this.last += 1;
  }
}
