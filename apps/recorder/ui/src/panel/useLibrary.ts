// The signed-in user's library: the artworks of the web service and the takes on this computer, loaded
// together with only the latest-started load applied, their order and the selected artwork.

import type { Session } from '@supabase/auth-js';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { executable, type TakeEntry } from '../bridge';
import { errorText } from '../errors';
import { artworkProblem, mergeClips, type ClipLink, type ClipSummary } from '../library/clips';
import { followSelection, LatestOnly, newestTakeArtwork, orderArtworks, takesByArtwork } from '../library/order';
import type { UploadRecords } from '../sync/records';
import { transferLinks } from '../sync/transfers';
import type { AuthApi } from '../web/auth';
import { accessToken, fetchLibrary, type LibraryArtwork } from '../web/client';
import type { ModeName } from './modes';

const LIBRARY_FAILED = 'The library could not be opened.';

/**
 * The artwork shown on the artwork page. A recording adopted at start-up selects its artwork before
 * the library is known, so the selection is kept apart from the library's loads.
 */
export function useSelection() {
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const now = useRef(selectedId);
  now.current = selectedId;
  const select = useCallback((id: string | null) => {
    now.current = id;
    setSelectedId(id);
  }, []);
  const selectedNow = useCallback(() => now.current, []);
  return { selectedId, setSelectedId, select, selectedNow };
}

export type Selection = ReturnType<typeof useSelection>;

export interface LibraryInputs {
  api: AuthApi;
  session: Session | null;
  sessionNow(): Session | null;
  mode: ModeName;
  selection: Selection;
  setError(text: string): void;
  /** The upload queue: its records' links join the clip merge, its failures the problem lines. */
  uploads: { records: UploadRecords; isSending(artworkId: string): boolean };
}

/** The links of the stored signed uploads by artwork; none when storage cannot be read. */
function storedTransferLinks() {
  try {
    return transferLinks(localStorage);
  } catch {
    return new Map<string, ClipLink[]>();
  }
}

export function useLibrary({ api, session, sessionNow, mode, selection, setError, uploads }: LibraryInputs) {
  const [artworks, setArtworks] = useState<LibraryArtwork[]>([]);
  // The user whose library `artworks` holds.
  const [owner, setOwner] = useState<string | null>(null);
  const [takes, setTakes] = useState<TakeEntry[]>([]);
  const [loaded, setLoaded] = useState(false);
  const { selectedId, setSelectedId, select, selectedNow } = selection;
  const loads = useRef(new LatestOnly());
  const user = useRef<string | null>(null);

  // A load still under way belongs to the session that ended.
  const hasSession = session !== null;
  useEffect(() => {
    if (!hasSession) loads.current.cancel();
  }, [hasSession]);

  // The lists of one account are never shown to another: a different user's session starts from an
  // empty library.
  const userId = session?.user?.id ?? null;
  useEffect(() => {
    if (userId === null || userId === user.current) return;
    if (user.current !== null) {
      loads.current.cancel();
      setArtworks([]);
      setOwner(null);
      setTakes([]);
      setSelectedId(null);
      setLoaded(false);
    }
    user.current = userId;
  }, [userId, setSelectedId]);

  /** Loads the library and the local takes together; only the latest-started load is applied. */
  const load = useCallback(async () => {
    const forSession = sessionNow();
    if (!forSession) return;
    const ticket = loads.current.begin();
    // A load that ends after its session did is dropped, also before the session's end is rendered.
    const applies = () => loads.current.isLatest(ticket) && sessionNow() !== null;
    try {
      const [library, local] = await Promise.all([
        accessToken(api, forSession).then(fetchLibrary),
        executable.list_takes({}),
      ]);
      if (!applies()) return;
      setArtworks(library);
      setOwner(forSession.user?.id ?? null);
      setTakes(local);
    } catch (reason) {
      if (!applies()) return;
      setError(errorText(reason, LIBRARY_FAILED));
    }
    setLoaded(true);
  }, [api, sessionNow, setError]);

  useEffect(() => {
    if (!hasSession) return;
    if (mode === 'home' || (mode === 'recording' && !loaded)) void load();
  }, [session, hasSession, mode, loaded, load]);

  const groups = useMemo(() => takesByArtwork(takes), [takes]);
  // Stored signed uploads change only during runs, which write the records as they go.
  const records = uploads.records;
  const summaries = useMemo(() => {
    const transfers = storedTransferLinks();
    const map = new Map<string, ClipSummary>();
    for (const artwork of artworks) {
      const id = artwork.id;
      map.set(id, mergeClips(artwork, groups.get(id) ?? [], records[id]?.linked ?? [], transfers.get(id) ?? []));
    }
    return map;
  }, [artworks, groups, records]);
  const summaryOf = useCallback(
    (id: string) => summaries.get(id) ?? mergeClips(null, groups.get(id) ?? [], records[id]?.linked ?? []),
    [summaries, groups, records],
  );
  const recent = useMemo(() => orderArtworks(artworks, summaryOf), [artworks, summaryOf]);
  const newest = useMemo(() => newestTakeArtwork(artworks, groups), [artworks, groups]);
  const sending = uploads.isSending;
  const problem = useCallback(
    (artwork: LibraryArtwork) => artworkProblem(records[artwork.id], summaryOf(artwork.id)),
    [records, summaryOf],
  );

  useEffect(() => {
    setSelectedId((selected) => followSelection(selected, artworks, recent));
  }, [setSelectedId, artworks, recent]);

  return {
    artworks,
    takes,
    owner,
    loaded,
    selectedId,
    recent,
    /** The artwork with the newest take on this computer, or null. */
    newest,
    summaryOf,
    sending,
    problem,
    load,
    select,
    selectedNow,
    /** Puts an artwork the web service just made first, in place of an older copy of it. */
    add: (artwork: LibraryArtwork) => setArtworks((list) => [artwork, ...list.filter((a) => a.id !== artwork.id)]),
    retitle: (id: string, title: string) =>
      setArtworks((list) => list.map((a) => (a.id === id ? { ...a, title } : a))),
    remove: (id: string) => setArtworks((list) => list.filter((a) => a.id !== id)),
    /** Puts a take into the local list, in place of an entry with the same path. */
    putTake: (take: TakeEntry) => setTakes((list) => [...list.filter((t) => t.path !== take.path), take]),
    /** Replaces the local takes of one artwork by a fresh list. */
    replaceTakes: (artworkId: string, fresh: TakeEntry[]) =>
      setTakes((list) => [...list.filter((t) => t.artworkId !== artworkId), ...fresh]),
  };
}

export type Library = ReturnType<typeof useLibrary>;
