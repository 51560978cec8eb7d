// The flows of artwork management: opening an artwork or the settings from the library, creating
// (never under a take: `mayCreate`, for the panel, the status item and the chooser window alike),
// renaming and trashing an artwork (never under its own take's work: `trashRefusal`), revealing its
// recordings. They write the library, the layers and the take; where the panel goes is the place
// store's to decide.

import { bringPanelForward, openSitePage, revealRecording } from '../bridge';
import { errorText } from '../errors';
import { decisionAsk } from '../model/decision';
import type { UpdateController } from '../updates/controller';
import type { AuthApi } from '../web/auth';
import { accessToken, patchArtworkTitle, postArtwork, postArtworkTrash } from '../web/client';
import type { LayerStore } from './layers';
import type { LibraryStore } from './library';
import type { PlaceStore } from './place';
import type { RecordingStore } from './recording';
import type { SessionStore } from './session';
import type { StatusStore } from './status';
import type { TakeStore } from './take';
import type { UploadStore } from './uploads';
import type { WindowStore } from './windows';

const CREATE_FAILED = 'The artwork could not be created.';
const RENAME_FAILED = 'The title could not be saved.';
const TRASH_FAILED = 'The artwork could not be moved to trash.';
const REVEAL_FAILED = 'The recordings folder could not be opened.';
const NO_LOCAL_CLIPS = 'No recordings on this computer yet';

/** Why an artwork may not go to the Trash now. */
const TRASH_REFUSED = {
  recording: 'Stop recording before moving this artwork to Trash.',
  working: 'Wait for saving and syncing to finish before moving this artwork to Trash.',
} as const;

export interface ArtworkInputs {
  api: AuthApi;
  status: StatusStore;
  layers: LayerStore;
  place: PlaceStore;
  library: LibraryStore;
  session: SessionStore;
  /** A rename reaches the title of the take that records. */
  take: TakeStore;
  /** A take's work (`takeWork`): no artwork is made under a take, and none is trashed under its own. */
  recording: RecordingStore;
  /** An artwork's upload run: it is not moved to the Trash meanwhile. */
  uploads: UploadStore;
  /** Whether the chooser window's choice of window is remembered. */
  windows: WindowStore;
  updates: UpdateController;
}

export class ArtworkActions {
  readonly #inputs: ArtworkInputs;

  constructor(inputs: ArtworkInputs) {
    this.#inputs = inputs;
  }

  /** The library's row: the artwork's page, with no clip picked or just added and no question open. */
  open = (id: string, title: string): void => {
    const { layers, library, place } = this.#inputs;
    layers.closeTrash();
    layers.leavePage();
    library.highlight(null);
    library.pick(null);
    place.showArtwork(id, title);
    this.#left();
  };

  /**
   * An error belongs to the page it was shown on: another page shows without it. The library's own
   * failure stays, as it is every page's.
   */
  #left(): void {
    const { status, library } = this.#inputs;
    if (status.state.error !== '' && status.state.error !== library.failure) status.setError('');
  }

  /** The account button: the settings page. */
  openSettings = (): void => {
    this.#inputs.layers.leavePage();
    this.#inputs.place.showSettings();
    this.#left();
  };

  /**
   * The one rule of whether a new artwork may be made, for the panel's New, the status item's and the
   * chooser window's: not while a take starts or records, or an update holds the panel.
   */
  get mayCreate(): boolean {
    const { start, take } = this.#inputs.recording.takeWork;
    return !start && !take && !this.#inputs.updates.locked;
  }

  /** Opens the New artwork dialog, clearing the banner and any trash question. */
  startNew = (): void => {
    if (!this.mayCreate) return;
    this.#inputs.status.setError('');
    this.#inputs.layers.openNew();
  };

  /** The chooser window's New artwork: the dialog, in the panel brought forward. */
  newFromChooser = (remember: boolean): void => {
    if (!this.mayCreate) return;
    this.#inputs.windows.setRemember(remember);
    this.startNew();
    void bringPanelForward();
  };

  /** Makes the artwork titled in the New artwork dialog; answers whether it was made. */
  create = async (): Promise<boolean> => {
    const { api, status, layers, library, place, session } = this.#inputs;
    const title = layers.state.newTitle.trim();
    const signedIn = session.session;
    if (title === '' || !this.mayCreate || !signedIn) return false;
    const held = session.hold();
    let made = false;
    await status.busyAction(
      CREATE_FAILED,
      async () => {
        const artwork = await accessToken(api, signedIn).then((token) => postArtwork(token, title));
        // Made for an account that has signed out since: nothing on the page changes.
        if (!held()) return;
        library.add(artwork);
        layers.created();
        layers.leavePage();
        place.showArtwork(artwork.id, artwork.title);
        made = true;
      },
      { holds: held },
    );
    return made;
  };

  rename = async (id: string, slug: string, title: string): Promise<boolean> => {
    const { api, status, library, place, session, take } = this.#inputs;
    const signedIn = session.session;
    if (!signedIn || slug === '') {
      status.setError(RENAME_FAILED);
      return false;
    }
    const held = session.hold();
    return status.busyAction(
      RENAME_FAILED,
      async () => {
        const answer = await accessToken(api, signedIn).then((token) => patchArtworkTitle(token, slug, title));
        if (!held()) return;
        library.retitle(id, answer.title);
        place.retitle(id, answer.title);
        take.retitle(id, answer.title);
      },
      { holds: held },
    );
  };

  /**
   * Why the artwork may not go to the Trash now, or null: not under its own take's work (a start or a
   * take, a stop or a gauge, a stopped clip waiting for its decision), nor while it is being synced.
   */
  trashRefusal = (id: string): string | null => {
    const { recording, uploads } = this.#inputs;
    const work = recording.takeWorkOf(id);
    if (work.start || work.take) return TRASH_REFUSED.recording;
    if (work.stop || work.gauge || uploads.state.running?.artworkId === id) return TRASH_REFUSED.working;
    if (work.stopped) return decisionAsk('moving this artwork to Trash', recording.syncRefusalOf(id));
    return null;
  };

  trash = async (): Promise<void> => {
    const { api, status, layers, library, place, session, updates } = this.#inputs;
    const id = layers.state.trashId;
    const signedIn = session.session;
    if (id === null || !signedIn || updates.locked) return;
    const refusal = this.trashRefusal(id);
    if (refusal !== null) {
      layers.closeTrash();
      status.setError(refusal);
      return;
    }
    // The next artwork is taken from the order as it stood before the removal.
    const next = library.state.recent.find((a) => a.id !== id) ?? null;
    const held = session.hold();
    await status.busyAction(
      TRASH_FAILED,
      async () => {
        await accessToken(api, signedIn).then((token) => postArtworkTrash(token, id));
        if (!held()) return;
        library.remove(id);
        layers.closeTrash();
        place.showNext(next);
      },
      { holds: held },
    );
  };

  /** Reveals a clip, or the newest local clip of the selected artwork. */
  reveal = (path: string | null): void => {
    const { status, layers, library, place } = this.#inputs;
    layers.closeMore();
    status.setError('');
    const selected = place.state.selectedId;
    const items = path || selected === null ? [] : library.state.summaryOf(selected).items;
    const target = path || ([...items].reverse().find((c) => c.path)?.path ?? null);
    if (!target) {
      status.showToast(NO_LOCAL_CLIPS);
      return;
    }
    // A failure that answers after the user went to another page (or moved the panel) is not that
    // page's: it is dropped.
    const { place: page, selectedId } = place.state;
    revealRecording(target).catch((reason: unknown) => {
      if (place.state.place === page && place.state.selectedId === selectedId) status.setError(errorText(reason, REVEAL_FAILED));
    });
  };

  openWeb = (id: string): void => {
    this.#inputs.layers.closeMore();
    void openSitePage(`/library/${id}`);
  };
}
