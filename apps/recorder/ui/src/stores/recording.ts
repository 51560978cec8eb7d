// The recording as the panel runs it: the take with its clock, the gauge of the work after it (a save
// or an upload), the quality, and the actions: when a recording may start and with which window,
// pause, stop, discard, the decision on a stopped clip (which waits in the panel's mode), and the
// chooser window's choice. The executable only carries out the commands and stores the clock values
// it is given.
//
// Guards that must hold between two renders (a start under way, a pause call in flight, a stop under
// way, a discard) are set before the first wait of the action that sets them, so a second press from
// a shortcut, the status item or the chooser window is ignored while the first one waits.

import {
  executable,
  failureKind,
  stopRecording,
  subscribe,
  type CaptureWindow,
  type ChooserConfirm,
  type CurrentRecording,
  type TakeEntry,
} from '../bridge';
import { errorText } from '../errors';
import type { QualityId } from '../format';
import type { ClipSummary } from '../library/clips';
import { applyProgress, newGauge, type WorkGauge } from '../model/gauge';
import type { Mode } from '../model/modes';
import { findRememberedWindow, sourceLabel } from '../picker/windows';
import { elapsedMs, togglePaused } from '../model/clock';
import { readMinimizeOnRecord, readQuality, writeQuality } from '../storage';
import type { LayerStore } from './layers';
import type { StatusStore } from './status';
import { Store } from './store';
import { openWindow, type WindowStore } from './windows';

const START_FAILED = 'The recording could not start.';
const PAUSE_FAILED = 'The recording could not be changed.';
const STOP_FAILED = 'The recording could not be stopped.';
const DISCARD_FAILED = 'The recording could not be discarded.';
const REMOVE_FAILED = 'That clip could not be removed.';
const LIST_FAILED = 'The windows could not be listed.';

export const CLOCK_MS = 250;

/** Every start records the window alone: no microphone, no system audio, the cursor shown. */
const OPTIONS = { microphone: false, systemAudio: false, showsCursor: true } as const;

export interface RecordingState {
  rec: CurrentRecording | null;
  /** The clock's time, moved on every 250 ms while a recording runs unpaused. */
  now: number;
  work: WorkGauge | null;
  quality: QualityId;
  /** A recording is being discarded. */
  discarding: boolean;
  /** A start is under way: the upload queue waits, and sees when it ends. */
  starting: boolean;
  /** A stop is under way. */
  stopping: boolean;
}

/** The same take, whatever its title became meanwhile. */
function sameTake(a: CurrentRecording, b: CurrentRecording): boolean {
  return a.artworkId === b.artworkId && a.startedAt === b.startedAt && a.take === b.take;
}

export interface RecordingInputs {
  status: StatusStore;
  layers: LayerStore;
  windows: WindowStore;
  mode(): Mode;
  changeMode(mode: Mode): void;
  /** Selects an artwork and shows its page beside the library. */
  toArtwork(artworkId: string): void;
  summaryOf(id: string): ClipSummary;
  putTake(take: TakeEntry): void;
  highlight(path: string | null): void;
  loadLibrary(): Promise<void>;
  /** Opens the New artwork dialog (clearing the banner and any trash question). */
  openNewArtwork(): void;
  queueUpload(artworkId: string, title: string): void;
  /** The update controller holds the panel (downloading, installing, restarting). */
  locked(): boolean;
  /** A check that holds while the account signed in when it was taken stays signed in. */
  hold(): () => boolean;
}

export class RecordingStore extends Store<RecordingState> {
  readonly #in: RecordingInputs;
  #pausing = false;
  #discardBusy = false;
  /** Counts the recordings a discard ended, so a stop failing later does not bring one back. */
  #discards = 0;
  #clock: ReturnType<typeof setInterval> | undefined;

  constructor(inputs: RecordingInputs) {
    super({ rec: null, now: Date.now(), work: null, quality: readQuality(), discarding: false, starting: false, stopping: false });
    this.#in = inputs;
  }

  get rec(): CurrentRecording | null {
    return this.state.rec;
  }

  get work(): WorkGauge | null {
    return this.state.work;
  }

  /** A start is under way. */
  get starting(): boolean {
    return this.state.starting;
  }

  /** A start or stop is under way, or a gauge exists: the upload run waits. */
  get holdsUploads(): boolean {
    const { starting, stopping, work } = this.state;
    return starting || stopping || work !== null;
  }

  /** Follows the executable's progress events until the returned function is called. */
  connect(): () => void {
    const stop = subscribe('recorder-progress', (event) => {
      const next = applyProgress(this.state.work, event, Date.now());
      if (next) this.setWork(next);
    });
    this.#followClock();
    return () => {
      stop();
      this.#stopClock();
    };
  }

  setWork = (work: WorkGauge | null): void => this.change({ work });

  #setRec(rec: CurrentRecording | null): void {
    this.change({ rec });
    this.#followClock();
  }

  /** The clock runs while a recording runs unpaused. */
  #followClock(): void {
    const { rec } = this.state;
    const ticking = rec !== null && rec.pausedAt === null;
    if (!ticking) {
      this.#stopClock();
    } else if (this.#clock === undefined) {
      this.change({ now: Date.now() });
      this.#clock = setInterval(() => this.change({ now: Date.now() }), CLOCK_MS);
    }
  }

  #stopClock(): void {
    clearInterval(this.#clock);
    this.#clock = undefined;
  }

  /** A renamed artwork keeps its new title in the running recording too. */
  retitle = (artworkId: string, title: string): void => {
    const current = this.rec;
    if (current && current.artworkId === artworkId) this.#setRec({ ...current, title });
  };

  /**
   * The quality holds while a take records, while a gauge runs (a save or a sync) and while a stopped
   * clip waits to be kept, synced or deleted, whichever artwork's page it is picked on.
   */
  setQuality = (quality: QualityId): void => {
    if (this.rec || this.work || this.#in.mode().name === 'stopped') return;
    this.change({ quality });
    writeQuality(quality);
  };

  #showTakes(artworkId: string, title: string): void {
    this.#in.changeMode({ name: 'takes', artworkId, title });
  }

  #blocked(): boolean {
    return this.#in.locked() || this.starting || this.rec !== null || this.work !== null;
  }

  // ---- start ------------------------------------------------------------------------------------

  /** Starts a recording of `window` for an artwork. */
  begin = async (artworkId: string, title: string, window: CaptureWindow): Promise<void> => {
    if (this.#blocked()) return;
    const { status, windows } = this.#in;
    const record: CurrentRecording = {
      artworkId,
      title,
      source: sourceLabel(window),
      shot: window.thumbnail ?? null,
      take: this.#in.summaryOf(artworkId).items.length + 1,
      startedAt: Date.now(),
      pausedMs: 0,
      pausedAt: null,
    };
    windows.noteWindow(artworkId, window);
    const held = this.#in.hold();
    this.change({ starting: true });
    status.setBusy(true);
    status.setError('');
    try {
      await executable.start_recording({
        artworkId,
        windowId: window.id,
        ...OPTIONS,
        quality: this.state.quality,
        title,
        source: record.source,
        shot: record.shot,
        take: record.take,
        startedAt: record.startedAt,
      });
      if (!held()) {
        // The account signed out meanwhile: the take records (the status item shows it, and the
        // next sign-in takes it over), but the page of whoever signs in next is not moved.
        this.#setRec(record);
        return;
      }
      this.#in.layers.closeDiscard();
      this.#in.toArtwork(artworkId);
      this.#setRec(record);
      this.#in.changeMode({ name: 'recording' });
      if (readMinimizeOnRecord()) executable.hide_window().catch(() => {});
    } catch (reason) {
      if (!held()) return;
      status.setError(errorText(reason, START_FAILED));
      // The window went away: the picker (which clears the banner) replaces the message.
      if (failureKind(reason) === 'window_gone') await windows.openPicker(artworkId, title, 'record');
    } finally {
      this.change({ starting: false });
      status.setBusy(false);
    }
  };

  /** Records an artwork with its remembered window, or asks for a window when none is found. */
  record = async (artworkId: string, title: string): Promise<void> => {
    if (this.#blocked() || this.#in.mode().name === 'stopped') return;
    const { status, windows, layers } = this.#in;
    const held = this.#in.hold();
    this.#in.toArtwork(artworkId);
    layers.closeMore();
    status.setError('');
    let listed: CaptureWindow[];
    try {
      listed = await executable.list_windows();
    } catch (reason) {
      if (!held()) return;
      status.setError(errorText(reason, LIST_FAILED));
      void openWindow();
      return;
    }
    if (!held()) return;
    // Only a window remembered for the artwork starts at once; one chosen in this run does not.
    const window = findRememberedWindow(listed, windows.remembered(artworkId));
    if (!window) {
      await windows.openPicker(artworkId, title, 'record');
      return;
    }
    if (this.#in.mode().name !== 'recording') this.#showTakes(artworkId, title);
    await this.begin(artworkId, title, window);
  };

  /** The chooser window's choice: a window to record for an artwork, or a new artwork to make. */
  applyChooser = async (choice: ChooserConfirm): Promise<void> => {
    if (this.#in.locked() || this.rec || this.starting) return;
    this.#in.layers.setRemember(choice.remember);
    this.#in.status.setError('');
    if (choice.select) {
      this.#in.openNewArtwork();
      void openWindow();
      return;
    }
    if (this.#in.mode().name === 'stopped') return;
    this.#in.toArtwork(choice.artworkId);
    if (choice.remember) this.#in.windows.rememberWindow(choice.artworkId, choice.window);
    this.#showTakes(choice.artworkId, choice.title);
    await openWindow();
    await this.begin(choice.artworkId, choice.title, choice.window);
  };

  /** The status item's New artwork. */
  startNew = (): void => {
    if (this.#in.locked() || this.rec) return;
    this.#in.openNewArtwork();
  };

  // ---- pause and stop (both still work while the updater holds the panel) -----------------------

  togglePause = async (): Promise<void> => {
    const current = this.rec;
    // One pause call at a time: a second press while the first waits would send the same change.
    if (!current || this.#pausing) return;
    const next = togglePaused(current, Date.now());
    this.#in.status.setError('');
    this.#pausing = true;
    try {
      await executable.set_recording_paused({ paused: next.pausedAt !== null, pausedMs: next.pausedMs, pausedAt: next.pausedAt });
      // A stop or discard that ended the recording meanwhile keeps it ended; a rename meanwhile
      // keeps its title.
      const now = this.rec;
      if (now && sameTake(now, current)) this.#setRec({ ...now, pausedMs: next.pausedMs, pausedAt: next.pausedAt });
    } catch (reason) {
      this.#in.status.setError(errorText(reason, PAUSE_FAILED));
    } finally {
      this.#pausing = false;
    }
  };

  stop = async (): Promise<void> => {
    const current = this.rec;
    if (!current || this.work !== null) return;
    const { status, layers } = this.#in;
    const held = this.#in.hold();
    const discards = this.#discards;
    const at = Date.now();
    const seconds = elapsedMs(current, at) / 1000;
    const { artworkId } = current;
    status.setError('');
    this.#in.toArtwork(artworkId);
    status.setBusy(true);
    // The take leaves and the gauge arrives in one change: the status item goes from the clock to
    // "Saving" without an empty title between.
    this.change({ rec: null, work: newGauge(artworkId, seconds, 'save', at), stopping: true });
    this.#followClock();
    try {
      const path = await stopRecording(seconds);
      // The gauge is the stop's own: no other gauge starts while one exists.
      this.setWork(null);
      // After a sign-out the take stays on disk, listed with its artwork when the library loads.
      if (!held()) return;
      this.#in.putTake({ artworkId, path, recordedAt: current.startedAt, seconds, sealed: true, integrity: 'ok', aiUse: null });
      layers.closeDiscard();
      this.#in.changeMode({ name: 'stopped', artworkId, title: current.title, take: current.take, seconds, path });
      void this.#in.loadLibrary();
      void openWindow();
    } catch (reason) {
      this.setWork(null);
      const sealed = failureKind(reason) !== 'not_sealed';
      // The recording goes on (the executable still has it) unless a discard ended it meanwhile.
      if (sealed && this.rec === null && this.#discards === discards) this.#setRec(current);
      if (!held()) return;
      status.setError(errorText(reason, STOP_FAILED));
      if (!sealed) {
        // The one stop failure after which the take exists, unsealed: it is one of the artwork's
        // clips now.
        layers.closeDiscard();
        layers.place('artwork');
        this.#showTakes(artworkId, current.title);
        void this.#in.loadLibrary();
      }
    } finally {
      this.change({ stopping: false });
      status.setBusy(false);
    }
  };

  // ---- removing clips, discarding, and the decision on a stopped clip ---------------------------

  /** Removes a local take. The path is the one the artist confirmed, never a list position. */
  removeClip = async (path: string, toast = true): Promise<boolean> => {
    const { status } = this.#in;
    const held = this.#in.hold();
    status.setError('');
    status.setBusy(true);
    try {
      await executable.remove_take({ path });
      if (!held()) return false;
      void this.#in.loadLibrary();
      if (toast) status.showToast('Clip removed');
      return true;
    } catch (reason) {
      if (held()) status.setError(errorText(reason, REMOVE_FAILED));
      return false;
    } finally {
      status.setBusy(false);
    }
  };

  #deleted(artworkId: string, title: string): void {
    this.#in.layers.closeDiscard();
    this.#in.toArtwork(artworkId);
    this.#showTakes(artworkId, title);
    this.#in.status.showToast('Clip deleted');
  }

  /** The answer Delete to the question before a recording or a stopped clip is deleted. */
  discard = async (): Promise<void> => {
    const mode = this.#in.mode();
    if (this.#discardBusy) return;
    if (mode.name === 'stopped') {
      this.#discardBusy = true;
      try {
        if (await this.removeClip(mode.path, false)) this.#deleted(mode.artworkId, mode.title);
      } finally {
        this.#discardBusy = false;
      }
      return;
    }
    const current = this.rec;
    if (!current) return;
    const { status } = this.#in;
    const held = this.#in.hold();
    this.#discardBusy = true;
    status.setError('');
    status.setBusy(true);
    this.change({ discarding: true });
    try {
      await executable.discard_recording();
      this.#discards++;
      const now = this.rec;
      if (now && sameTake(now, current)) this.#setRec(null);
      if (held()) this.#deleted(current.artworkId, current.title);
    } catch (reason) {
      if (held()) status.setError(errorText(reason, DISCARD_FAILED));
    } finally {
      this.#discardBusy = false;
      this.change({ discarding: false });
      status.setBusy(false);
    }
  };

  /** The status item's discard: only while a recording exists, shown over the recording. */
  askDiscardFromTray = (): void => {
    if (!this.rec) return;
    this.#in.changeMode({ name: 'recording' });
    this.#in.layers.askDiscard();
  };

  #decideStopped(toast: string, sync: boolean): void {
    const mode = this.#in.mode();
    if (mode.name !== 'stopped') return;
    if (sync) this.#in.queueUpload(mode.artworkId, mode.title);
    this.#in.toArtwork(mode.artworkId);
    this.#in.highlight(mode.path);
    this.#showTakes(mode.artworkId, mode.title);
    this.#in.status.showToast(toast);
  }

  keep = (): void => this.#decideStopped('Kept on this computer', false);
  syncStopped = (): void => this.#decideStopped('Syncing to cloud', true);

  /**
   * A recording found running at start-up continues as it stands, shown on its artwork's page (the
   * start state then sets the mode `recording` and opens the window).
   */
  adopt = (found: CurrentRecording): void => {
    this.#setRec(found);
    this.#in.toArtwork(found.artworkId);
    this.#in.layers.closeDiscard();
  };
}
