// The windows the artworks are recorded from: the window chosen in this run of the page and the one
// remembered for each artwork, the last picture of each artwork's window, and the window picker: its
// open view, whether the choice is remembered, and its actions. Confirming a window that is to be
// recorded is the recording store's `usePickedWindow`, which takes the choice from here.

import { bringPanelForward, executable, type CaptureWindow } from '../bridge';
import { orderWindows, preselectWindow } from '../picker/windows';
import { readWindowMemory, writeWindowMemory, type RememberedWindow, type WindowMemory } from '../storage';
import { Store } from '../store';
import type { UpdateController } from '../updates/controller';
import type { PlaceStore } from './place';
import type { SessionStore } from './session';
import type { StatusStore } from './status';

const LIST_FAILED = 'The windows could not be listed.';

export type PickerIntent = 'record' | 'remember';

export interface PickerView {
  artworkId: string;
  title: string;
  intent: PickerIntent;
  windows: CaptureWindow[];
  selectedId: number | null;
}

/** The picker's choice as its confirm button takes it. */
export interface PickedWindow {
  artworkId: string;
  title: string;
  intent: PickerIntent;
  window: CaptureWindow;
}

export interface WindowState {
  /** The windows remembered for artworks, as stored. */
  memory: WindowMemory;
  /** The windows used in this run of the page. */
  chosen: Readonly<Record<string, RememberedWindow>>;
  /** The last picture of each artwork's window. */
  thumbs: Readonly<Record<string, string>>;
  /** The open window picker, or null. */
  picker: PickerView | null;
  /** The picker's "remember this window" choice. */
  remember: boolean;
}

export interface WindowInputs {
  status: StatusStore;
  place: PlaceStore;
  /** Whose account a listing belongs to. */
  session: SessionStore;
  updates: UpdateController;
}

export class WindowStore extends Store<WindowState> {
  readonly #inputs: WindowInputs;

  constructor(inputs: WindowInputs) {
    super({ memory: readWindowMemory(), chosen: {}, thumbs: {}, picker: null, remember: true });
    this.#inputs = inputs;
  }

  /** The window chosen in this run or remembered for an artwork. */
  windowOf = (artworkId: string): RememberedWindow | null =>
    this.state.chosen[artworkId] ?? this.state.memory[artworkId] ?? null;

  remembered = (artworkId: string): RememberedWindow | null => this.state.memory[artworkId] ?? null;

  setThumbnail = (artworkId: string, thumbnail: string): void => {
    const { thumbs } = this.state;
    if (thumbs[artworkId] !== thumbnail) this.change({ thumbs: { ...thumbs, [artworkId]: thumbnail } });
  };

  /** Notes the window used for an artwork in this run, and its picture when it has one. */
  noteWindow = (artworkId: string, window: CaptureWindow): void => {
    this.change({ chosen: { ...this.state.chosen, [artworkId]: { app: window.app, title: window.title } } });
    if (window.thumbnail) this.setThumbnail(artworkId, window.thumbnail);
  };

  rememberWindow = (artworkId: string, window: RememberedWindow): void => {
    const memory = { ...this.state.memory, [artworkId]: { app: window.app, title: window.title } };
    this.change({ memory });
    writeWindowMemory(memory);
  };

  // ---- the picker -------------------------------------------------------------------------------

  /**
   * Lists the windows and opens the picker on them (or refreshes it): the remembered window first
   * and preselected, remember on. A failed listing shows its text; an open picker keeps its list.
   */
  openPicker = async (artworkId: string, title: string, intent: PickerIntent = 'record'): Promise<void> => {
    const { status, session, updates } = this.#inputs;
    if (updates.locked) return;
    const held = session.hold();
    void bringPanelForward();
    await status.busyAction(
      LIST_FAILED,
      async () => {
        const listed = await executable.list_windows();
        if (!held()) return;
        const remembered = this.remembered(artworkId);
        const windows = orderWindows(listed, remembered);
        const selectedId = preselectWindow(windows, remembered);
        this.change({ remember: true, picker: { artworkId, title, intent, windows, selectedId } });
      },
      { join: true, holds: held },
    );
  };

  pickWindow = (selectedId: number): void => {
    const open = this.state.picker;
    if (open) this.change({ picker: { ...open, selectedId } });
  };

  refreshPicker = (): void => {
    const open = this.state.picker;
    if (open) void this.openPicker(open.artworkId, open.title, open.intent);
  };

  setRemember = (remember: boolean): void => this.change({ remember });
  toggleRemember = (): void => this.setRemember(!this.state.remember);
  closePicker = (): void => this.change({ picker: null });

  /**
   * Takes the picker's choice: the window is noted for this run (and remembered when asked), the
   * picker closes and the artwork's page shows. Null while an update holds the panel, without a
   * picker, or when its selection is not listed.
   */
  takePicked = (): PickedWindow | null => {
    const open = this.state.picker;
    if (this.#inputs.updates.locked || !open) return null;
    const window = open.windows.find((w) => w.id === open.selectedId);
    if (!window) return null;
    this.#inputs.status.setError('');
    this.noteWindow(open.artworkId, window);
    if (this.state.remember) this.rememberWindow(open.artworkId, window);
    this.closePicker();
    this.#inputs.place.showArtwork(open.artworkId, open.title);
    return { artworkId: open.artworkId, title: open.title, intent: open.intent, window };
  };
}
