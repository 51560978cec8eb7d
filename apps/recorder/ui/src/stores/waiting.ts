// The stopped clips that wait for the person's decision (Keep here, Sync or Delete), per account and
// stored, so the decision outlives the panel's `stopped` mode: a sign-out, a session the web service
// ends, another account signing in or a reload replace the mode, never the decision. While the
// signed-in account has a clip waiting no take starts and the upload queue waits (both read it
// through the recording store's `takeWork`); no run sends a waiting clip of any account; and when
// the account is back with its library loaded the decision shows again. A clip that is no longer on
// this computer, or whose artwork the library no longer lists, waits no more.
//
// The executable keeps a copy on disk, written and synced as each change is made: the web view
// writes its storage to disk only a while later, in a process that the signal which ends Tavrin may
// end first. The page joins that copy to its storage as it starts (`loaded`), and writes it from then
// on with every change.

import { executable } from '../bridge';
import { keepAside, readStored, writeJson } from '../storage';
import { Store } from '../store';
import { joinWaiting, readWaiting, WAITING_KEY, withClip, withoutClips, type WaitingClip, type WaitingClips } from '../model/waiting';
import type { LibraryStore } from './library';
import type { PlaceStore } from './place';
import type { SessionStore } from './session';
import type { StatusStore } from './status';
import type { TakeStore } from './take';

/** The error line's text when the stopped clips cannot be written to this computer's storage. */
export const WAITING_NOT_STORED = 'The stopped clip could not be stored on this computer.';

/**
 * The stored clips, and the stored text that must stay where it is (`held`). What cannot be read (a
 * text that is not JSON, a value or entry of another shape or with a field of another type) is kept
 * aside whole, under a key of its own, before a write could replace it; what can be read waits. When
 * it cannot be kept aside (storage is full, or every place for it is taken), it is held: no write
 * replaces it, and the clips wait in memory only.
 */
function storedClips(): { clips: WaitingClips; held: string | null } {
  const stored = readStored(WAITING_KEY);
  if (stored.kind === 'missing') return { clips: readWaiting({}).clips, held: null };
  const { clips, whole } = readWaiting(stored.kind === 'value' ? stored.value : null);
  return { clips, held: whole || keepAside(WAITING_KEY, stored.text) ? null : stored.text };
}

export interface WaitingState {
  clips: WaitingClips;
  /**
   * The executable's copy has been read and joined: until then nothing is written to it (it may
   * hold clips the page has yet to see), and no run starts (it could send one of them).
   */
  loaded: boolean;
}

const sameClips = (a: WaitingClips, b: WaitingClips) => JSON.stringify(a) === JSON.stringify(b);

export interface WaitingInputs {
  session: SessionStore;
  /** The error line, which says when the clips could not be stored. */
  status: StatusStore;
  /** The mode, which shows the decision. */
  place: PlaceStore;
  /** Whether a waiting clip is still on this computer and its artwork in the account's library. */
  library: LibraryStore;
  /** A take that records or stops keeps the panel until it ends. */
  take: TakeStore;
}

/** The modes a waiting decision takes the place of: the shell, with no take of its own showing. */
const YIELDING = new Set(['home', 'takes', 'settings']);

export class WaitingStore extends Store<WaitingState> {
  readonly #inputs: WaitingInputs;
  #showing = false;
  /** The stored text that could not be read nor kept aside: it stays under the key, unwritten. */
  #held: string | null;
  /** The paths decided before the executable's copy was joined: that copy may still hold them. */
  readonly #decidedEarly = new Set<string>();

  constructor(inputs: WaitingInputs) {
    const { clips, held } = storedClips();
    super({ clips, loaded: false });
    this.#inputs = inputs;
    this.#held = held;
    if (held !== null) inputs.status.setError(WAITING_NOT_STORED);
    void this.#load();
  }

  /**
   * Joins the executable's copy to the page's storage (`joinWaiting`), and writes the joined clips
   * where either lacks them. A copy that cannot be read counts as none.
   */
  async #load(): Promise<void> {
    let kept = readWaiting(null).clips;
    try {
      kept = readWaiting(await executable.read_stopped_clips()).clips;
    } catch {
      // The page's storage alone.
    }
    const clips = joinWaiting(this.state.clips, kept, this.#decidedEarly);
    this.#decidedEarly.clear();
    if (!sameClips(clips, this.state.clips)) this.#store(clips);
    this.change({ clips, loaded: true });
    if (!sameClips(clips, kept)) this.#keep(clips);
  }

  /** The clips wait from now on, in both places. */
  #write(clips: WaitingClips): void {
    this.#store(clips);
    this.change({ clips });
    this.#keep(clips);
  }

  /**
   * The page's storage takes the clips; they outlive the panel there only when it took them. A held
   * text is kept aside first, once storage has room for it; until then the clips are not written.
   */
  #store(clips: WaitingClips): void {
    if (this.#held !== null && keepAside(WAITING_KEY, this.#held)) this.#held = null;
    if (this.#held !== null || !writeJson(WAITING_KEY, clips)) this.#inputs.status.setError(WAITING_NOT_STORED);
  }

  /** The executable's copy, once it has been joined. */
  #keep(clips: WaitingClips): void {
    if (!this.state.loaded) return;
    executable.write_stopped_clips({ clips }).catch(() => this.#inputs.status.setError(WAITING_NOT_STORED));
  }

  /** The clips that wait for the signed-in account's decision. */
  get mine(): readonly WaitingClip[] {
    const user = this.#inputs.session.session?.user?.id;
    return user === undefined ? [] : (this.state.clips[user] ?? []);
  }

  /** The paths of every clip that waits, whichever account's: no run sends one. */
  paths = (): ReadonlySet<string> => new Set(Object.values(this.state.clips).flatMap((clips) => clips.map((c) => c.path)));

  /** A stopped clip of `account`'s take waits for its decision. */
  wait = (account: string, clip: WaitingClip): void => this.#write(withClip(this.state.clips, account, clip));

  /** The clip at `path` was kept, synced or deleted: it waits no more. */
  decided = (path: string): void => {
    if (!this.state.loaded) this.#decidedEarly.add(path);
    if (this.paths().has(path)) this.#write(withoutClips(this.state.clips, new Set([path])));
  };

  /**
   * Shows the signed-in account's waiting decision again, once the panel shows the shell with no take
   * of its own and the account's library has loaded: the first clip that is still on this computer,
   * on its artwork's page. Clips that are gone, or whose artwork the library no longer lists, are
   * dropped (nothing could show or send them).
   */
  follow = (): void => {
    const { session, place, library, take } = this.#inputs;
    const user = session.session?.user?.id;
    const mine = this.mine;
    if (this.#showing || user === undefined || mine.length === 0) return;
    if (!YIELDING.has(place.mode.name) || take.rec !== null || take.state.ending !== null) return;
    const { owner, loaded, takes } = library.state;
    if (owner !== user || !loaded) return;
    const onDisk = new Set(takes.map((t) => t.path));
    const artworkOf = (clip: WaitingClip) => (onDisk.has(clip.path) ? library.own.find((a) => a.id === clip.artworkId) : undefined);
    const shown = mine.find((clip) => artworkOf(clip) !== undefined);
    const gone = mine.filter((clip) => artworkOf(clip) === undefined).map((clip) => clip.path);
    this.#showing = true;
    try {
      if (shown) {
        const { title } = artworkOf(shown)!;
        place.showArtwork(shown.artworkId, title, { name: 'stopped', ...shown, title });
      }
      if (gone.length > 0) this.#write(withoutClips(this.state.clips, new Set(gone)));
    } finally {
      this.#showing = false;
    }
  };
}
