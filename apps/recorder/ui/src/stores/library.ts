// The signed-in user's library: the artworks of the web service and the takes on this computer,
// loaded together with only the latest-started load applied; their order; the clip picked on the
// artwork page and the clip just added; and removing a take. The selected artwork is the place
// store's, which follows the order given here.

import type { Session } from '@supabase/auth-js';
import { executable, type TakeEntry } from '../bridge';
import { errorText } from '../errors';
import { mergeClips, type ClipLink, type ClipSummary } from '../library/clips';
import { LatestOnly, newestTakeArtwork, orderArtworks, takesByArtwork } from '../library/order';
import { isShellMode, type ModeName } from '../model/modes';
import { Store } from '../store';
import type { UploadRecords } from '../sync/records';
import { transferLinks } from '../sync/transfers';
import type { AuthApi } from '../web/auth';
import { accessToken, fetchLibrary, type LibraryArtwork, type RemoteSegment } from '../web/client';
import type { PlaceStore } from './place';
import type { SessionStore } from './session';
import type { StatusStore } from './status';
import type { UploadStore } from './uploads';

const LIBRARY_FAILED = 'The library could not be opened.';
/** A clip removal that failed, or that named no clip of this computer. */
export const REMOVE_FAILED = 'That clip could not be removed.';

export interface LibraryState {
  /** The library as the web service and the flows left it; for lookups by id. */
  artworks: readonly LibraryArtwork[];
  /** The user whose library `artworks` holds. */
  owner: string | null;
  takes: readonly TakeEntry[];
  loaded: boolean;
  /** The clip picked on the artwork page; another artwork opened starts without one. */
  pickedKey: string | null;
  /** The clip just added, brought into view on its artwork's page. */
  highlightPath: string | null;
  /** The artworks in sidebar order. */
  recent: readonly LibraryArtwork[];
  /** The artwork with the newest take on this computer, or null. */
  newest: LibraryArtwork | null;
  summaryOf: (id: string) => ClipSummary;
}

export interface LibraryInputs {
  api: AuthApi;
  status: StatusStore;
  session: SessionStore;
  /** The mode (the library loads at home) and the selection, which follows the order. */
  place: PlaceStore;
  /** The upload queue's records: their links join the clip merge; a removed clip clears a failed run. */
  uploads: UploadStore;
}

/** The links of the stored signed uploads by artwork; none when storage cannot be read. */
function storedTransferLinks() {
  try {
    return transferLinks(localStorage);
  } catch {
    return new Map<string, ClipLink[]>();
  }
}

/** The order, the newest take and the clip summaries of a library, its takes and upload records. */
function derive(artworks: readonly LibraryArtwork[], takes: readonly TakeEntry[], records: UploadRecords) {
  const groups = takesByArtwork(takes);
  const transfers = storedTransferLinks();
  const summaries = new Map<string, ClipSummary>();
  for (const artwork of artworks) {
    const id = artwork.id;
    summaries.set(id, mergeClips(artwork, groups.get(id) ?? [], records[id]?.linked ?? [], transfers.get(id) ?? []));
  }
  const summaryOf = (id: string) => summaries.get(id) ?? mergeClips(null, groups.get(id) ?? [], records[id]?.linked ?? []);
  return { summaryOf, recent: orderArtworks(artworks, summaryOf), newest: newestTakeArtwork(artworks, groups) };
}

const EMPTY = { artworks: [], owner: null, takes: [], loaded: false } as const;

export class LibraryStore extends Store<LibraryState> {
  readonly #inputs: LibraryInputs;
  readonly #loads = new LatestOnly();
  /** The session store's account that the library belongs to. */
  #account: number | null = null;
  #due: { session: Session | null; mode: ModeName; loaded: boolean } | null = null;
  #records: UploadRecords = {};
  /** The text of the latest load's failure, while that load is the latest one applied. */
  #failed: string | null = null;

  constructor(inputs: LibraryInputs) {
    super({ ...EMPTY, pickedKey: null, highlightPath: null, ...derive([], [], {}) });
    this.#inputs = inputs;
  }

  /** Sets library values and derives the order and summaries again; the selection follows the order. */
  #apply(partial: Partial<Pick<LibraryState, 'artworks' | 'owner' | 'takes' | 'loaded'>>): void {
    const next = { ...this.state, ...partial };
    this.#records = this.#inputs.uploads.state.records;
    const derived = derive(next.artworks, next.takes, this.#records);
    this.change({ ...partial, ...derived });
    this.#inputs.place.followLibrary(next.artworks, derived.recent);
  }

  /** The text of the latest load's failure while it is the latest load applied, else null. */
  get failure(): string | null {
    return this.#failed;
  }

  /**
   * The signed-in user's artworks: what the upload queue runs, the status item offers again and an
   * update waits for. None while signed out or while the library is still another account's.
   */
  get own(): readonly LibraryArtwork[] {
    const user = this.#inputs.session.session?.user?.id ?? null;
    return user !== null && this.state.owner === user ? this.state.artworks : [];
  }

  /** The upload records changed: the clip summaries take their links again. */
  recordsChanged = (): void => {
    if (this.#inputs.uploads.state.records !== this.#records) this.#apply({});
  };

  /** The session and the mode as the loads follow them. */
  #current(): { session: Session | null; mode: ModeName } {
    return { session: this.#inputs.session.session, mode: this.#inputs.place.mode.name };
  }

  /**
   * Follows the session and the mode: the library belongs to the account signed in, so a sign-out or
   * another account signing in empties it and drops a load under way (the lists of one account are
   * never shown to, or offered for, another or nobody); the library loads on every new session or
   * arrival at home, and while a recording shows until it has loaded once.
   */
  followSession = (): void => {
    const { session, mode } = this.#current();
    const account = this.#inputs.session.account;
    if (account !== this.#account) {
      const first = this.#account === null;
      this.#account = account;
      this.#loads.cancel();
      this.#failed = null;
      if (!first) this.#apply({ ...EMPTY });
    }
    const due = { session, mode, loaded: this.state.loaded };
    const was = this.#due;
    this.#due = due;
    if (!session) return;
    const moved = !was || was.session !== session || was.mode !== due.mode;
    // A load's own arrival (loaded turning true) starts no further load.
    if (due.mode === 'home' ? moved : due.mode === 'recording' && !due.loaded && (moved || was.loaded !== due.loaded)) {
      void this.load();
    }
  };

  /**
   * The panel's window came forward: a library that could not load is tried again (the library
   * loads once when a session arrives at home, so a failed load waits for the user to come back).
   */
  retry = (): void => {
    if (this.#failed !== null && this.#inputs.session.session && isShellMode(this.#inputs.place.mode)) void this.load();
  };

  /** Loads the library and the local takes together; only the latest-started load is applied. */
  load = async (): Promise<void> => {
    const forSession = this.#inputs.session.session;
    if (!forSession) return;
    const ticket = this.#loads.begin();
    // A load that ends after its session did is dropped, also before the session's end is rendered.
    const applies = () => this.#loads.isLatest(ticket) && this.#inputs.session.session !== null;
    try {
      const [library, local] = await Promise.all([
        accessToken(this.#inputs.api, forSession).then(fetchLibrary),
        executable.list_takes({}),
      ]);
      if (!applies()) return;
      // The banner of an earlier failed load goes with the library it could not show.
      if (this.#failed !== null) this.#inputs.status.clearError(this.#failed);
      this.#failed = null;
      this.#apply({ artworks: library, owner: forSession.user?.id ?? null, takes: local, loaded: true });
    } catch (reason) {
      if (!applies()) return;
      this.#failed = errorText(reason, LIBRARY_FAILED);
      this.#inputs.status.setError(this.#failed);
      this.#apply({ loaded: true });
    }
  };

  pick = (pickedKey: string | null): void => this.change({ pickedKey });
  highlight = (highlightPath: string | null): void => this.change({ highlightPath });

  /** Puts an artwork the web service just made first, in place of an older copy of it. */
  add = (artwork: LibraryArtwork): void =>
    this.#apply({ artworks: [artwork, ...this.state.artworks.filter((a) => a.id !== artwork.id)] });
  retitle = (id: string, title: string): void =>
    this.#apply({ artworks: this.state.artworks.map((a) => (a.id === id ? { ...a, title } : a)) });
  remove = (id: string): void => this.#apply({ artworks: this.state.artworks.filter((a) => a.id !== id) });
  /**
   * Lists a segment the web service has just accepted under its artwork, until the next load answers
   * for it: its linked take stays counted, as synced, while the run goes on.
   */
  listSegment = (artworkId: string, segment: RemoteSegment): void =>
    this.#apply({
      artworks: this.state.artworks.map((a) =>
        a.id === artworkId && !(a.segments ?? []).some((s) => s.source === segment.source) ? { ...a, segments: [...(a.segments ?? []), segment] } : a,
      ),
    });
  /** Puts a take into the local list, in place of an entry with the same path. */
  putTake = (take: TakeEntry): void =>
    this.#apply({ takes: [...this.state.takes.filter((t) => t.path !== take.path), take] });
  /** Replaces the local takes of one artwork by a fresh list. */
  replaceTakes = (artworkId: string, fresh: readonly TakeEntry[]): void =>
    this.#apply({ takes: [...this.state.takes.filter((t) => t.artworkId !== artworkId), ...fresh] });

  /**
   * Removes a local take and loads the library again. The path is the one the artist confirmed,
   * never a list position. Gives whether it was removed for the account signed in now.
   */
  removeClip = async (path: string, toast = true): Promise<boolean> => {
    const { status, session, uploads } = this.#inputs;
    const held = session.hold();
    const artworkId = this.state.takes.find((t) => t.path === path)?.artworkId ?? null;
    const removed = await status.busyAction(
      REMOVE_FAILED,
      async () => {
        await executable.remove_take({ path });
        if (!held()) return;
        if (artworkId !== null) uploads.clipRemoved(artworkId);
        void this.load();
        if (toast) status.showToast('Clip removed');
      },
      { join: true, holds: held },
    );
    return removed && held();
  };
}
