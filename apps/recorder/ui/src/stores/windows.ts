// The windows the artworks are recorded from: the window chosen in this run of the page and the one
// remembered for each artwork, the last picture of each artwork's window, and the window picker's
// actions (its open view is one of the panel's layers): which windows it lists, which one is
// selected, whether the choice is remembered, and what confirming it does.

import { executable, type CaptureWindow } from '../bridge';
import { errorText } from '../errors';
import type { Mode } from '../model/modes';
import { orderWindows, preselectWindow } from '../picker/windows';
import { readWindowMemory, writeWindowMemory, type RememberedWindow, type WindowMemory } from '../storage';
import type { LayerStore, PickerIntent } from './layers';
import { Store } from './store';

const LIST_FAILED = 'The windows could not be listed.';

export interface WindowState {
  /** The windows remembered for artworks, as stored. */
  memory: WindowMemory;
  /** The windows used in this run of the page. */
  chosen: Readonly<Record<string, RememberedWindow>>;
  /** The last picture of each artwork's window. */
  thumbs: Readonly<Record<string, string>>;
}

/** Brings the main window forward; a failure changes nothing. */
export function openWindow(): Promise<void> {
  return executable.open_window().then(
    () => {},
    () => {},
  );
}

export interface WindowInputs {
  layers: LayerStore;
  setError(text: string): void;
  setBusy(busy: boolean): void;
  mode(): Mode;
  changeMode(mode: Mode): void;
  /** Shows an artwork's page beside the library. */
  toArtwork(artworkId: string): void;
  /** The update controller holds the panel. */
  locked(): boolean;
  /** A check that holds while the account signed in when it was taken stays signed in. */
  hold(): () => boolean;
  /** Starts a recording of a window for an artwork. */
  begin(artworkId: string, title: string, window: CaptureWindow): Promise<void>;
}

export class WindowStore extends Store<WindowState> {
  readonly #inputs: WindowInputs;

  constructor(inputs: WindowInputs) {
    super({ memory: readWindowMemory(), chosen: {}, thumbs: {} });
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

  openPicker = async (artworkId: string, title: string, intent: PickerIntent = 'record'): Promise<void> => {
    const { layers, setError, setBusy } = this.#inputs;
    if (this.#inputs.locked()) return;
    const held = this.#inputs.hold();
    setError('');
    void openWindow();
    setBusy(true);
    try {
      const listed = await executable.list_windows();
      if (!held()) return;
      const remembered = this.remembered(artworkId);
      const windows = orderWindows(listed, remembered);
      layers.setRemember(true);
      layers.showPicker({ artworkId, title, intent, windows, selectedId: preselectWindow(windows, remembered) });
    } catch (reason) {
      if (held()) setError(errorText(reason, LIST_FAILED));
    } finally {
      setBusy(false);
    }
  };

  pickWindow = (selectedId: number): void => {
    const { layers } = this.#inputs;
    const open = layers.state.picker;
    if (open) layers.showPicker({ ...open, selectedId });
  };

  refreshPicker = (): void => {
    const open = this.#inputs.layers.state.picker;
    if (open) void this.openPicker(open.artworkId, open.title, open.intent);
  };

  toggleRemember = (): void => {
    const { layers } = this.#inputs;
    layers.setRemember(!layers.state.remember);
  };

  usePickedWindow = async (): Promise<void> => {
    const { layers } = this.#inputs;
    const open = layers.state.picker;
    if (this.#inputs.locked() || !open) return;
    const window = open.windows.find((w) => w.id === open.selectedId);
    if (!window) return;
    this.#inputs.setError('');
    this.noteWindow(open.artworkId, window);
    if (layers.state.remember) this.rememberWindow(open.artworkId, window);
    layers.closePicker();
    this.#inputs.toArtwork(open.artworkId);
    const mode = this.#inputs.mode().name;
    const takes = { name: 'takes', artworkId: open.artworkId, title: open.title } as const;
    if (open.intent === 'remember') {
      if (mode !== 'recording' && mode !== 'stopped') this.#inputs.changeMode(takes);
      return;
    }
    if (mode === 'stopped') return;
    if (mode !== 'recording') this.#inputs.changeMode(takes);
    await this.#inputs.begin(open.artworkId, open.title, window);
  };
}
