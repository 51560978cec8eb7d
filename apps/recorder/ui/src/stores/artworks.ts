// The flows of artwork management: opening an artwork or the settings, creating, renaming and
// trashing an artwork, revealing its recordings. They write the library, the layers and the mode.

import type { Session } from '@supabase/auth-js';
import { openSitePage, revealRecording } from '../bridge';
import { errorText } from '../errors';
import type { Mode, ModeName } from '../model/modes';
import type { AuthApi } from '../web/auth';
import { accessToken, patchArtworkTitle, postArtwork, postArtworkTrash } from '../web/client';
import type { LayerStore } from './layers';
import type { LibraryStore } from './library';
import type { StatusStore } from './status';

const CREATE_FAILED = 'The artwork could not be created.';
const RENAME_FAILED = 'The title could not be saved.';
const TRASH_FAILED = 'The artwork could not be moved to trash.';
const REVEAL_FAILED = 'The recordings folder could not be opened.';
const NO_LOCAL_CLIPS = 'No recordings on this computer yet';

/** The navigation flows change the mode except while a recording runs or a stopped clip waits. */
function inShellMode(name: ModeName): boolean {
  return name !== 'recording' && name !== 'stopped';
}

export interface ArtworkInputs {
  api: AuthApi;
  status: StatusStore;
  layers: LayerStore;
  library: LibraryStore;
  session(): Session | null;
  mode(): Mode;
  changeMode(mode: Mode): void;
  /** A recording exists: no artwork is created meanwhile. */
  recording(): boolean;
  /** A renamed artwork keeps its new title in the running recording too. */
  retitleRecording(artworkId: string, title: string): void;
  /** An update installs now: creating and trashing wait until it has ended. */
  locked(): boolean;
  /** A check that holds while the account signed in when it was taken stays signed in. */
  hold(): () => boolean;
}

export class ArtworkActions {
  readonly #in: ArtworkInputs;

  constructor(inputs: ArtworkInputs) {
    this.#in = inputs;
  }

  /** Shows an artwork's page; the mode follows unless a recording runs or a stopped clip waits. */
  #show(id: string, title: string): void {
    this.#in.library.select(id);
    this.#in.layers.showPage('artwork');
    if (inShellMode(this.#in.mode().name)) this.#in.changeMode({ name: 'takes', artworkId: id, title });
  }

  open = (id: string, title: string): void => {
    this.#in.layers.closeTrash();
    this.#in.library.highlight(null);
    this.#in.library.pick(null);
    this.#show(id, title);
  };

  openSettings = (): void => {
    this.#in.layers.showPage('settings');
    if (inShellMode(this.#in.mode().name)) this.#in.changeMode({ name: 'settings' });
  };

  /** Opens the New artwork dialog, clearing the banner and any trash question. */
  startNew = (): void => {
    if (this.#in.recording() || this.#in.locked()) return;
    this.#in.status.setError('');
    this.#in.layers.openNew();
  };

  create = async (): Promise<void> => {
    const { status, layers, library } = this.#in;
    const title = layers.state.newTitle.trim();
    const session = this.#in.session();
    if (title === '' || this.#in.recording() || this.#in.locked() || !session) return;
    const held = this.#in.hold();
    await status.busyAction(
      CREATE_FAILED,
      async () => {
        const artwork = await accessToken(this.#in.api, session).then((token) => postArtwork(token, title));
        // Made for an account that has signed out since: nothing on the page changes.
        if (!held()) return;
        library.add(artwork);
        layers.created();
        this.#show(artwork.id, artwork.title);
      },
      held,
    );
  };

  rename = async (id: string, slug: string, title: string): Promise<boolean> => {
    const { status, library } = this.#in;
    const session = this.#in.session();
    if (!session || slug === '') {
      status.setError(RENAME_FAILED);
      return false;
    }
    const held = this.#in.hold();
    return status.busyAction(
      RENAME_FAILED,
      async () => {
        const answer = await accessToken(this.#in.api, session).then((token) => patchArtworkTitle(token, slug, title));
        if (!held()) return;
        library.retitle(id, answer.title);
        const shown = this.#in.mode();
        if ((shown.name === 'takes' || shown.name === 'stopped') && shown.artworkId === id) {
        this.#in.changeMode({ ...shown, title: answer.title });
        }
        this.#in.retitleRecording(id, answer.title);
      },
      held,
    );
  };

  trash = async (): Promise<void> => {
    const { status, layers, library } = this.#in;
    const id = layers.state.trashId;
    const session = this.#in.session();
    if (id === null || !session || this.#in.locked()) return;
    // The next artwork is taken from the order as it stood before the removal.
    const next = library.state.recent.find((a) => a.id !== id) ?? null;
    const held = this.#in.hold();
    await status.busyAction(
      TRASH_FAILED,
      async () => {
        await accessToken(this.#in.api, session).then((token) => postArtworkTrash(token, id));
        if (!held()) return;
        library.remove(id);
        layers.closeTrash();
        library.select(next?.id ?? null);
        layers.place('artwork');
        if (inShellMode(this.#in.mode().name)) {
        this.#in.changeMode(next ? { name: 'takes', artworkId: next.id, title: next.title } : { name: 'home' });
        }
      },
      held,
    );
  };

  /** Reveals a clip, or the newest local clip of the selected artwork. */
  reveal = (path: string | null): void => {
    const { status, layers, library } = this.#in;
    layers.closeMore();
    status.setError('');
    const selected = library.state.selectedId;
    const items = path || selected === null ? [] : library.state.summaryOf(selected).items;
    const target = path || ([...items].reverse().find((c) => c.path)?.path ?? null);
    if (!target) {
      status.showToast(NO_LOCAL_CLIPS);
      return;
    }
    revealRecording(target).catch((reason: unknown) => status.setError(errorText(reason, REVEAL_FAILED)));
  };

  openWeb = (id: string): void => {
    this.#in.layers.closeMore();
    void openSitePage(`/library/${id}`);
  };
}
