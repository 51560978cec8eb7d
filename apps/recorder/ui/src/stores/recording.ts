// The recording as the panel runs it: the gauge of the work after a take (a save or an upload), the
// quality, and the actions: when a recording may start and with which window, pause, stop, discard,
// the decision on a stopped clip (which waits in the panel's mode and, per account, in the waiting
// store), and the chooser window's choice. The take itself and its clock are the take store's; the
// executable only carries out the commands and stores the clock values it is given.
//
// Guards that must hold between two renders (a start under way, a pause call in flight, a stop under
// way, a discard) are set before the first wait of the action that sets them, so a second press from
// a shortcut, the status item or the chooser window is refused while the first one waits. What is
// under way of a take (`underWay`) is state: the upload queue waits on it and hears when it ends.

import {
  bringPanelForward,
  executable,
  failureKind,
  stopRecording,
  subscribe,
  type CaptureWindow,
  type ChooserConfirm,
  type CurrentRecording,
} from '../bridge';
import { announced, toldAs } from '../components/announce';
import { errorText } from '../errors';
import { phaseWord, type QualityId } from '../format';
import { CLIP_NOT_LOCAL_TEXT, clipDeleteRefusal } from '../library/clips';
import { underWay, type TakeWork } from '../model/activity';
import { elapsedMs, togglePaused } from '../model/clock';
import { decisionAsk } from '../model/decision';
import { applyProgress, newGauge, type WorkGauge } from '../model/gauge';
import { findRememberedWindow, sourceLabel } from '../picker/windows';
import { readMinimizeOnRecord, readQuality, writeQuality } from '../storage';
import { Store } from '../store';
import { syncRefusal } from '../sync/offer';
import { isSending, syncProblem } from '../sync/queue';
import type { UpdateController } from '../updates/controller';
import type { LayerStore } from './layers';
import { REMOVE_FAILED, type LibraryStore } from './library';
import type { PlaceStore } from './place';
import type { SessionStore } from './session';
import type { StatusStore } from './status';
import { sameTake, type TakeStore } from './take';
import type { UploadStore } from './uploads';
import type { WaitingStore } from './waiting';
import type { WindowStore } from './windows';

const START_FAILED = 'The recording could not start.';
const PAUSE_FAILED = 'The recording could not be changed.';
const STOP_FAILED = 'The recording could not be stopped.';
const DISCARD_FAILED = 'The recording could not be discarded.';
const LIST_FAILED = 'The windows could not be listed.';
const SYNCING = 'Syncing to cloud';
/** What a reader is told as the panel hides for a take: that it records, and the way back. */
export const HIDDEN_TEXT = 'Recording. The panel hides: press Control+Alt+R to stop, or choose Open Tavrin in the tray.';
/** How often a stop begun by a page that is gone is asked after until it has ended. */
export const STOP_ELSEWHERE_POLL_MS = 500;

/** Why a take may not start now, as a refused start tells it. */
const REFUSED = {
  updating: 'Wait for the update to finish before recording.',
  recording: 'A recording is already in progress.',
  saving: 'Wait for the clip to finish saving before recording.',
  syncing: 'Wait for syncing to finish before recording.',
} as const;

/** Every start records the window alone: no microphone, no system audio, the cursor shown. */
const OPTIONS = { microphone: false, systemAudio: false, showsCursor: true } as const;

export interface RecordingState {
  work: WorkGauge | null;
  quality: QualityId;
  /** A recording is being discarded. */
  discarding: boolean;
  /**
   * A start is under way, from the press that began it (before the window list or the panel coming
   * forward is waited for) until it records or fails: the upload queue and an update wait, and see
   * when it ends.
   */
  starting: boolean;
}

export interface RecordingInputs {
  status: StatusStore;
  layers: LayerStore;
  place: PlaceStore;
  take: TakeStore;
  /** Whose account a flow began under. */
  session: SessionStore;
  windows: WindowStore;
  /** The artworks' clips (a take's number), the stopped take and the loads after a stop. */
  library: LibraryStore;
  /** The stopped clip's sync. */
  uploads: UploadStore;
  /** The stopped clips that wait for their decision, per account. */
  waiting: WaitingStore;
  updates: UpdateController;
}

export class RecordingStore extends Store<RecordingState> {
  readonly #inputs: RecordingInputs;
  #pausing = false;
  #discardBusy = false;
  /** Counts the recordings a discard ended, so a stop failing later does not bring one back. */
  #discards = 0;
  /** The artwork of the start under way (while `starting`). */
  #startFor: string | null = null;

  constructor(inputs: RecordingInputs) {
    super({ work: null, quality: readQuality(), discarding: false, starting: false });
    this.#inputs = inputs;
  }

  get work(): WorkGauge | null {
    return this.state.work;
  }

  /** A start is under way. */
  get starting(): boolean {
    return this.state.starting;
  }

  /**
   * The parts of a take's work as they stand now (see `underWay`). A stopped clip waits while the
   * panel shows it, and while the signed-in account has one waiting that the panel has yet to show.
   */
  get takeWork(): TakeWork {
    return this.#workAbout(() => true);
  }

  /** The parts of a take's work that are about one artwork (see `takeWork`). */
  takeWorkOf(artworkId: string): TakeWork {
    return this.#workAbout((id) => id === artworkId);
  }

  #workAbout(about: (artworkId: string) => boolean): TakeWork {
    const { starting, work } = this.state;
    const { take, place, waiting } = this.#inputs;
    const of = (part: { artworkId: string } | null) => part !== null && about(part.artworkId);
    const mode = place.mode;
    return {
      start: starting && this.#startFor !== null && about(this.#startFor),
      stop: of(take.state.ending),
      take: of(take.rec),
      gauge: of(work),
      stopped: (mode.name === 'stopped' && about(mode.artworkId)) || waiting.mine.some(of),
    };
  }

  /**
   * Why the stopped clip that waits for its decision may not sync (its artwork's `syncProblem`), or
   * null: the clip the panel shows, else the first of the signed-in account's that wait.
   */
  get stoppedProblem(): string | null {
    const { place, waiting } = this.#inputs;
    const mode = place.mode;
    const id = mode.name === 'stopped' ? mode.artworkId : (waiting.mine[0]?.artworkId ?? null);
    return id === null ? null : this.syncRefusalOf(id);
  }

  /** The artwork's clips' problem, which keeps a sync of them from being asked for (`syncProblem`). */
  #syncProblem(artworkId: string): string | null {
    const { uploads, library } = this.#inputs;
    return syncProblem(uploads.state.records, library.state.summaryOf, artworkId);
  }

  /**
   * Why a sync of the artwork may not be asked for now (`syncRefusal`: an update installs, it is
   * already being sent, its clips have a problem), or null: the text every place that offers it shows,
   * the stopped clip's decision and the questions that ask for it included.
   */
  syncRefusalOf(artworkId: string): string | null {
    const { uploads, updates } = this.#inputs;
    return syncRefusal({ locked: updates.locked, sending: isSending(uploads.state, artworkId), problem: this.#syncProblem(artworkId) });
  }

  /**
   * Why the clip at `path` may not be deleted now (`clipDeleteRefusal`), or null: the clip menu, the
   * stopped clip's Delete and the delete itself read it. A path that names no clip it knows is
   * refused: none, one of no artwork's clips (gone, or sent to a segment the library no longer
   * lists), unless it is a stopped clip that waits for its decision, this computer's until decided.
   */
  deleteRefusal(path: string | null): string | null {
    const { library, uploads, waiting } = this.#inputs;
    if (path === null) return CLIP_NOT_LOCAL_TEXT;
    const waits = waiting.paths().has(path);
    const artworkId = library.state.takes.find((t) => t.path === path)?.artworkId;
    const clip = artworkId === undefined ? undefined : library.state.summaryOf(artworkId).items.find((c) => c.path === path);
    if (artworkId === undefined || clip === undefined) return waits ? null : REMOVE_FAILED;
    return clipDeleteRefusal(clip, isSending(uploads.state, artworkId), waits);
  }

  /**
   * Deletes the local clip at `path` (the one the person confirmed), unless `deleteRefusal` refuses
   * it: then its text shows on the error line and nothing is removed. Gives whether it was removed.
   */
  removeClip = async (path: string, toast = true): Promise<boolean> => {
    const refusal = this.deleteRefusal(path);
    if (refusal !== null) {
      this.#inputs.status.setError(refusal);
      return false;
    }
    return this.#inputs.library.removeClip(path, toast);
  };

  /**
   * Work is under way: a start or stop, a take recording, a gauge or a stopped clip waiting for its
   * decision. No recording starts and the upload queue waits; each part's end tells them.
   */
  get underWay(): boolean {
    return underWay(this.takeWork);
  }

  /**
   * Why no recording may start now, or null when one may: an update holds the panel, or work is under
   * way (each of its parts with its own reason).
   */
  get startRefusal(): string | null {
    if (this.#inputs.updates.locked) return REFUSED.updating;
    const { start, stop, take, gauge, stopped } = this.takeWork;
    if (start || take) return REFUSED.recording;
    if (stop || this.state.work?.phase === 'save') return REFUSED.saving;
    if (gauge) return REFUSED.syncing;
    if (stopped) return decisionAsk('recording', this.stoppedProblem);
    return null;
  }

  /** The one rule of when a recording may start, read by every way of starting one. */
  get mayRecord(): boolean {
    return this.startRefusal === null;
  }

  /**
   * Whether a start may go on; a refused one tells the user why, and brings the panel forward to do
   * so: a start from the status item, a shortcut or the chooser window comes while it may be hidden.
   */
  #mayStart(): boolean {
    const refusal = this.startRefusal;
    if (refusal === null) return true;
    this.#inputs.status.showToast(refusal);
    void bringPanelForward();
    return false;
  }

  /**
   * The one place a start begins, for every way of starting one: refused, saying why, when no
   * recording may start now; else the start counts as under way from the press, before `work`'s
   * first wait, until `work` ends. So an update asked for meanwhile waits for it (its blockers read
   * the start) instead of taking the panel from under it, and a second press is refused.
   */
  async #asStart(artworkId: string, work: () => Promise<void>): Promise<void> {
    if (!this.#mayStart()) return;
    this.#startFor = artworkId;
    this.change({ starting: true });
    try {
      await work();
    } finally {
      this.#startFor = null;
      this.change({ starting: false });
    }
  }

  /**
   * Follows the executable's progress events, and a stop begun by a page that is gone, until the
   * returned function is called.
   */
  connect(): () => void {
    const stopProgress = subscribe('recorder-progress', (event) => {
      const next = applyProgress(this.state.work, event, Date.now());
      if (next) this.setWork(next);
    });
    let live = true;
    const { take } = this.#inputs;
    let followed: CurrentRecording | null = null;
    const follow = () => {
      const rec = take.state.elsewhere;
      if (rec === null || rec === followed) return;
      followed = rec;
      void this.#followStopElsewhere(rec, () => live);
    };
    const stopTake = take.subscribe(follow);
    follow();
    return () => {
      live = false;
      stopProgress();
      stopTake();
    };
  }

  /**
   * The stop of `rec`, begun by a page that is gone, is followed while the executable reports the
   * take as stopping. Once it no longer reports the take, the clip it saved waits for the decision
   * of the account signed in here (the waiting store drops it unless it is on this computer and of
   * that account's artworks). Reported without `stopping`, the stop failed and the take records on:
   * this page takes it up.
   */
  async #followStopElsewhere(rec: CurrentRecording, live: () => boolean): Promise<void> {
    const { take, session, waiting } = this.#inputs;
    const owner = session.user;
    const seconds = elapsedMs(rec, Date.now()) / 1000;
    const { artworkId, title, path } = rec;
    const clip = owner !== null && path !== undefined && path !== '' ? { artworkId, title, take: rec.take, seconds, path } : null;
    // As for a Stop of this page: the clip waits from now on, should Tavrin end before the stop.
    if (owner !== null && clip !== null) waiting.wait(owner, clip);
    let listed = await this.#listed(rec);
    while (live() && listed?.stopping === true) {
      await new Promise((resolve) => setTimeout(resolve, STOP_ELSEWHERE_POLL_MS));
      listed = await this.#listed(rec);
    }
    // The stop failed: the take records on, and its clip waits for nothing.
    if (clip !== null && listed !== null && listed.stopping !== true) waiting.decided(clip.path);
    if (!live() || take.state.elsewhere !== rec) return;
    if (listed !== null) {
      take.takeBack(listed);
      return;
    }
    take.endStop();
  }

  setWork = (work: WorkGauge | null): void => this.change({ work });

  /**
   * The quality holds while work of a take is under way (a start waiting, a take, a stop, a gauge, a
   * stopped clip waiting for its decision), whichever artwork's page it is picked on.
   */
  setQuality = (quality: QualityId): void => {
    if (this.underWay) return;
    this.change({ quality });
    writeQuality(quality);
  };

  // ---- start ------------------------------------------------------------------------------------

  /** Starts a recording of `window` for an artwork. */
  begin = (artworkId: string, title: string, window: CaptureWindow): Promise<void> =>
    this.#asStart(artworkId, () => this.#start(artworkId, title, window));

  /** The start itself. REQUIRES: it runs inside `#asStart`. */
  async #start(artworkId: string, title: string, window: CaptureWindow): Promise<void> {
    const { status, windows, take, place, layers, session, library } = this.#inputs;
    const record: CurrentRecording = {
      artworkId,
      title,
      source: sourceLabel(window),
      shot: window.thumbnail ?? null,
      take: library.state.summaryOf(artworkId).items.length + 1,
      startedAt: Date.now(),
      pausedMs: 0,
      pausedAt: null,
    };
    windows.noteWindow(artworkId, window);
    const held = session.hold();
    await status.busyAction(
      START_FAILED,
      async () => {
        const path = await executable.start_recording({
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
        // The take records either way; after a sign-out it is taken over by the next sign-in, and
        // the page of whoever signs in next is not moved. Its path lets its clip wait for its
        // decision from the moment its Stop is pressed.
        take.set({ ...record, path });
        if (!held()) return;
        layers.closeDiscard();
        // No artwork is made while a take records: the New artwork dialog closes, its title kept
        // for after the take.
        layers.closeNew();
        // The artwork records now: it is not moved to the Trash under its take.
        if (layers.state.trashId === artworkId) layers.closeTrash();
        place.showArtwork(artworkId, title, { name: 'recording' });
        if (readMinimizeOnRecord()) void this.#hideForTake({ ...record, path });
      },
      {
        join: true,
        holds: held,
        // The window went away: the picker (which clears the banner) replaces the message.
        failed: async (reason) => {
          if (held() && failureKind(reason) === 'window_gone') await windows.openPicker(artworkId, title, 'record');
        },
      },
    );
  }

  /**
   * Minimize on record: the panel hides as its take starts. A reader on the panel is told first,
   * with the way back, and the panel waits until it has been; a take that ended meanwhile (a stop
   * by the shortcut), or a panel the person pressed or typed in meanwhile, stays shown.
   */
  async #hideForTake(started: CurrentRecording): Promise<void> {
    if (typeof document !== 'undefined' && document.visibilityState === 'visible') {
      let used = false;
      const use = (event: Event) => {
        if (!(event instanceof KeyboardEvent && event.repeat)) used = true;
      };
      window.addEventListener('pointerdown', use, true);
      window.addEventListener('keydown', use, true);
      try {
        // The message says the state word itself, which is then not said again.
        toldAs(started.artworkId, 'Recording');
        await announced(HIDDEN_TEXT);
      } finally {
        window.removeEventListener('pointerdown', use, true);
        window.removeEventListener('keydown', use, true);
      }
      const now = this.#inputs.take.rec;
      if (used || !now || !sameTake(now, started)) return;
    }
    executable.hide_window().catch(() => {});
  }

  /** Records an artwork with its remembered window, or asks for a window when none is found. */
  record = (artworkId: string, title: string): Promise<void> => this.#asStart(artworkId, () => this.#record(artworkId, title));

  /** REQUIRES: it runs inside `#asStart`. */
  async #record(artworkId: string, title: string): Promise<void> {
    const { status, windows, layers, place, session } = this.#inputs;
    const held = session.hold();
    place.select(artworkId);
    layers.closeMore();
    status.setError('');
    let listed: CaptureWindow[];
    try {
      listed = await executable.list_windows();
    } catch (reason) {
      if (!held()) return;
      status.setError(errorText(reason, LIST_FAILED));
      void bringPanelForward();
      return;
    }
    if (!held()) return;
    // Only a window remembered for the artwork starts at once; one chosen in this run does not.
    const window = findRememberedWindow(listed, windows.remembered(artworkId));
    if (!window) {
      // The open picker holds an update back from here on, as the start did until now.
      await windows.openPicker(artworkId, title, 'record');
      return;
    }
    place.showArtwork(artworkId, title);
    await this.#start(artworkId, title, window);
  }

  /** Asks for the window to record an artwork with, when a recording may start. */
  openRecordPicker = async (artworkId: string, title: string): Promise<void> => {
    if (this.#mayStart()) await this.#inputs.windows.openPicker(artworkId, title, 'record');
  };

  /**
   * The picker's confirm: the chosen window is taken (and remembered when asked), and recorded when
   * that is what the picker was opened for and a recording may start.
   */
  usePickedWindow = async (): Promise<void> => {
    const picked = this.#inputs.windows.takePicked();
    if (!picked || picked.intent !== 'record') return;
    await this.begin(picked.artworkId, picked.title, picked.window);
  };

  /** The chooser window's choice of a window to record for an artwork (its new artwork is the artwork actions'). */
  applyChooser = async (choice: ChooserConfirm): Promise<void> => {
    const { windows, status, place } = this.#inputs;
    windows.setRemember(choice.remember);
    status.setError('');
    await this.#asStart(choice.artworkId, async () => {
      if (choice.remember) windows.rememberWindow(choice.artworkId, choice.window);
      place.showArtwork(choice.artworkId, choice.title);
      await bringPanelForward();
      await this.#start(choice.artworkId, choice.title, choice.window);
    });
  };

  // ---- pause and stop (both still work while the updater holds the panel) -----------------------

  togglePause = async (): Promise<void> => {
    const { take, status } = this.#inputs;
    const current = take.rec;
    // One pause call at a time: a second press while the first waits would send the same change.
    if (!current || this.#pausing) return;
    const next = togglePaused(current, Date.now());
    status.setError('');
    this.#pausing = true;
    try {
      await executable.set_recording_paused({ paused: next.pausedAt !== null, pausedMs: next.pausedMs, pausedAt: next.pausedAt });
      // A stop or discard that ended the take meanwhile keeps it ended; a rename meanwhile keeps its
      // title.
      const now = take.rec;
      if (now && sameTake(now, current)) take.set({ ...now, pausedMs: next.pausedMs, pausedAt: next.pausedAt });
    } catch (reason) {
      status.setError(errorText(reason, PAUSE_FAILED));
    } finally {
      this.#pausing = false;
    }
  };

  stop = async (): Promise<void> => {
    const { status, layers, take, place, session, library, waiting } = this.#inputs;
    const current = take.rec;
    // Only a take that records and nothing else: not during a start, another stop or a gauge.
    const { start, stop, gauge } = this.takeWork;
    if (!current || start || stop || gauge) return;
    const held = session.hold();
    const owner = session.user;
    const discards = this.#discards;
    const at = Date.now();
    const seconds = elapsedMs(current, at) / 1000;
    const { artworkId, title } = current;
    place.select(artworkId);
    // The gauge arrives before the take leaves: the status item goes from the clock to "Saving"
    // without an empty title between.
    this.setWork(newGauge(artworkId, seconds, 'save', at));
    take.beginStop(current);
    try {
      await status.busyAction(
        STOP_FAILED,
        async () => {
          // The clip waits for its decision from the press on: a quit during the stop's save ends
          // the page before the answer, and the next start still asks for it. A stop that fails
          // takes it back.
          if (owner !== null && current.path !== undefined && current.path !== '') {
            waiting.wait(owner, { artworkId, title, take: current.take, seconds, path: current.path });
          }
          const { path, warning } = await stopRecording(seconds);
          // The gauge is the stop's own: no other gauge starts while one exists.
          this.setWork(null);
          // The clip waits for its account's decision whatever the panel shows by now: after a
          // sign-out it shows again when that account is back, and no run sends it meanwhile.
          const clip = { artworkId, title, take: current.take, seconds, path };
          if (owner !== null) waiting.wait(owner, clip);
          // What could not be saved beside the clip is said whoever is signed in by now: it is
          // about a file on this computer, and nothing else would ever say it.
          if (!held()) {
            if (warning !== null) status.setError(warning);
            return;
          }
          library.putTake({ artworkId, path, recordedAt: current.startedAt, seconds, sealed: true, integrity: 'ok', aiUse: null });
          layers.closeDiscard();
          place.changeMode({ name: 'stopped', ...clip });
          void library.load();
          void bringPanelForward();
          // The clip is kept and sealed; what could not be saved beside it is said.
          if (warning !== null) status.setError(warning);
        },
        {
          join: true,
          holds: held,
          failed: async (reason) => {
            this.setWork(null);
            if (current.path !== undefined) waiting.decided(current.path);
            // The take ends when the executable kept it unsealed (one of the artwork's clips now),
            // removed it since nothing changed in its window (as a discard leaves the page), or no
            // longer records it at all (another stop ended it: a page that started over may have
            // taken up a take whose stop was under way). After any other failure the take goes on,
            // unless a discard ended it meanwhile.
            const kind = failureKind(reason);
            const ended = kind === 'not_sealed' || kind === 'empty_take' || !(await this.#stillRecords(current));
            if (!ended && take.rec === null && this.#discards === discards) take.set(current);
            if (!ended || !held()) return;
            this.#showClips(artworkId, title);
            void library.load();
            // The stop's notice shows as a stop with its clip does, whether the stop came from the
            // panel, the status item or the shortcut.
            if (kind === 'not_sealed' || kind === 'empty_take') void bringPanelForward();
          },
        },
      );
    } finally {
      take.endStop();
    }
  };

  /** Whether the executable still records `current`; a question that fails counts as yes. */
  async #stillRecords(current: CurrentRecording): Promise<boolean> {
    return (await this.#listed(current)) !== null;
  }

  /**
   * `current` as the executable reports it now (its `stopping` included), or null once it reports
   * another take or none; a question that fails counts as `current` unchanged.
   */
  async #listed(current: CurrentRecording): Promise<CurrentRecording | null> {
    try {
      const now = await executable.current_recording();
      return now !== null && sameTake(now, current) ? now : null;
    } catch {
      return current;
    }
  }

  // ---- discarding, and the decision on a stopped clip -------------------------------------------

  /** The take has ended without a stopped clip: its artwork's clips show, with no question over them. */
  #showClips(artworkId: string, title: string): void {
    this.#inputs.layers.closeDiscard();
    this.#inputs.place.showArtwork(artworkId, title, { name: 'takes', artworkId, title });
  }

  /** The take's clip is gone: its artwork's clips show, with a toast. */
  #deleted(artworkId: string, title: string): void {
    this.#showClips(artworkId, title);
    this.#inputs.status.showToast('Clip deleted');
  }

  /** The discarded take `current` ends, unless another take records by now; a stop's failure keeps it ended. */
  #discarded(current: CurrentRecording): void {
    this.#discards++;
    const now = this.#inputs.take.rec;
    if (now && sameTake(now, current)) this.#inputs.take.set(null);
  }

  /** The answer Delete to the question before a recording or a stopped clip is deleted. */
  discard = async (): Promise<void> => {
    const { place, take, status, session, library, waiting } = this.#inputs;
    const mode = place.mode;
    if (this.#discardBusy) return;
    if (mode.name === 'stopped') {
      this.#discardBusy = true;
      try {
        if (await this.removeClip(mode.path, false)) {
          waiting.decided(mode.path);
          this.#deleted(mode.artworkId, mode.title);
        }
      } finally {
        this.#discardBusy = false;
      }
      return;
    }
    const current = take.rec;
    if (!current) return;
    const held = session.hold();
    this.#discardBusy = true;
    this.change({ discarding: true });
    try {
      await status.busyAction(
        DISCARD_FAILED,
        async () => {
          await executable.discard_recording();
          this.#discarded(current);
          if (held()) this.#deleted(current.artworkId, current.title);
        },
        {
          join: true,
          holds: held,
          // A take the executable no longer records (another stop ended it) ends here too, its
          // failure still shown.
          failed: async () => {
            if (await this.#stillRecords(current)) return;
            this.#discarded(current);
            if (!held()) return;
            this.#showClips(current.artworkId, current.title);
            void library.load();
          },
        },
      );
    } finally {
      this.#discardBusy = false;
      this.change({ discarding: false });
    }
  };

  /**
   * The status item's discard: only while a take records and its account is signed in, shown over
   * the recording. Signed out, the sign-in screen stays; the next sign-in starts from its own start
   * state.
   */
  askDiscardFromTray = (): void => {
    if (!this.#inputs.take.rec || !this.#inputs.session.session) return;
    this.#inputs.place.changeMode({ name: 'recording' });
    this.#inputs.layers.askDiscard();
  };

  /** Queues the artwork's sync unless `syncRefusalOf` refuses it, which then shows as a toast. */
  #queueSync(artworkId: string, title: string): boolean {
    const refusal = this.#inputs.uploads.queueUpload(artworkId, title, this.#syncProblem(artworkId));
    if (refusal !== null) this.#inputs.status.showToast(refusal);
    return refusal === null;
  }

  #decideStopped(toast: string, sync: boolean): void {
    const { place, library, waiting } = this.#inputs;
    const mode = place.mode;
    if (mode.name !== 'stopped') return;
    const { artworkId, title, path } = mode;
    // A sync that may not queue decides nothing: the clip keeps waiting, and no toast says it syncs.
    if (sync && !this.#queueSync(artworkId, title)) return;
    waiting.decided(path);
    library.highlight(path);
    place.showArtwork(artworkId, title, { name: 'takes', artworkId, title });
    this.#toast(artworkId, toast, sync);
  }

  /** The decision's or a sync's toast; a sync's says the artwork's state word (syncing) for it. */
  #toast(artworkId: string, toast: string, sync: boolean): void {
    this.#inputs.status.showToast(toast);
    if (sync) toldAs(artworkId, phaseWord('up'));
  }

  keep = (): void => this.#decideStopped('Kept on this computer', false);
  syncStopped = (): void => this.#decideStopped(SYNCING, true);

  /** Sync on an artwork's page: queues its sync, with the toast only when it queued (else why not). */
  sync = (artworkId: string, title: string): void => {
    if (this.#queueSync(artworkId, title)) this.#toast(artworkId, SYNCING, true);
  };
}
