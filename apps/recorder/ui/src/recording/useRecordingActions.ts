// The recording as the main panel runs it: when a recording may start and with which window, the
// clock, pause, stop, discard, and the decision on a stopped clip. The executable only carries out
// the commands and stores the clock values it is given.
//
// The recording record, its clock and the gauge are the panel's recording state (useRecording);
// these actions write them. Guards that must hold between two renders (a start under way, a pause
// call in flight, a stop under way, the gauge) are refs set before the first wait of the action that
// sets them, so a second press from a shortcut, the status item or the chooser window is ignored
// while the first one waits.

import { useCallback, useRef, useState } from 'react';
import { executable, failureKind, stopRecording, type CaptureWindow, type ChooserConfirm, type CurrentRecording } from '../bridge';
import { errorText } from '../errors';
import { newGauge } from '../panel/gauge';
import type { Recording } from '../panel/useRecording';
import { openWindow, usePicker, type BeginRecording } from '../picker/usePicker';
import { findRememberedWindow, sourceLabel } from '../picker/windows';
import { elapsedMs, togglePaused } from './clock';
import type { PanelValues, PanelWriters } from './link';

const START_FAILED = 'The recording could not start.';
const PAUSE_FAILED = 'The recording could not be changed.';
const STOP_FAILED = 'The recording could not be stopped.';
const DISCARD_FAILED = 'The recording could not be discarded.';
const REMOVE_FAILED = 'That clip could not be removed.';

/** Every start records the window alone: no microphone, no system audio, the cursor shown. */
const OPTIONS = { microphone: false, systemAudio: false, showsCursor: true } as const;

export function useRecordingActions(values: PanelValues, panel: PanelWriters, state: Recording) {
  const latest = useRef(values);
  latest.current = values;

  const [discarding, setDiscarding] = useState(false);
  const [confirmDiscard, setConfirmDiscard] = useState(false);
  const { setRec, current: recNow, gauge, setWork } = state;
  const starting = useRef(false);
  const pausing = useRef(false);
  const stopping = useRef(false);
  const discardingRef = useRef(false);

  const changeMode = useCallback(
    (next: PanelValues['mode']) => {
      latest.current = { ...latest.current, mode: next };
      panel.changeMode(next);
    },
    [panel],
  );
  const modeName = () => latest.current.mode.name;
  const showTakes = (artworkId: string, title: string) => changeMode({ name: 'takes', artworkId, title });
  const toArtwork = (artworkId: string) => {
    panel.selectArtwork(artworkId);
    panel.setPlace('artwork');
  };
  const blocked = () => latest.current.updaterLocked || starting.current || recNow() !== null || gauge() !== null;

  const begin = useRef<BeginRecording>(async () => {});
  const picker = usePicker(latest, { ...panel, changeMode }, begin);

  // ---- start -----------------------------------------------------------------------------------

  begin.current = async (artworkId: string, title: string, window: CaptureWindow) => {
    if (blocked()) return;
    const record: CurrentRecording = {
      artworkId,
      title,
      source: sourceLabel(window),
      shot: window.thumbnail ?? null,
      take: latest.current.summaryOf(artworkId).items.length + 1,
      startedAt: Date.now(),
      pausedMs: 0,
      pausedAt: null,
    };
    picker.noteWindow(artworkId, window);
    starting.current = true;
    panel.setBusy(true);
    panel.setError('');
    try {
      await executable.start_recording({
        artworkId,
        windowId: window.id,
        ...OPTIONS,
        quality: latest.current.quality,
        title,
        source: record.source,
        shot: record.shot,
        take: record.take,
        startedAt: record.startedAt,
      });
      setConfirmDiscard(false);
      toArtwork(artworkId);
      setRec(record);
      changeMode({ name: 'recording' });
      if (latest.current.minimizeOnRecord) executable.hide_window().catch(() => {});
    } catch (reason) {
      panel.setError(errorText(reason, START_FAILED));
      // The window went away: the picker (which clears the banner) replaces the message.
      if (failureKind(reason) === 'window_gone') await picker.openPicker(artworkId, title, 'record');
    } finally {
      starting.current = false;
      panel.setBusy(false);
    }
  };

  /** Records an artwork with its remembered window, or asks for a window when none is found. */
  const record = async (artworkId: string, title: string) => {
    if (blocked() || modeName() === 'stopped') return;
    toArtwork(artworkId);
    panel.closeMore();
    panel.setError('');
    let listed: CaptureWindow[];
    try {
      listed = await executable.list_windows();
    } catch (reason) {
      panel.setError(errorText(reason, 'The windows could not be listed.'));
      void openWindow();
      return;
    }
    // Only a window remembered for the artwork starts at once; one chosen in this run does not.
    const window = findRememberedWindow(listed, picker.remembered(artworkId));
    if (!window) {
      await picker.openPicker(artworkId, title, 'record');
      return;
    }
    if (modeName() !== 'recording') showTakes(artworkId, title);
    await begin.current(artworkId, title, window);
  };

  /** The chooser window's choice: a window to record for an artwork, or a new artwork to make. */
  const applyChooser = async (choice: ChooserConfirm) => {
    if (latest.current.updaterLocked || recNow() || starting.current) return;
    picker.setRemember(choice.remember);
    panel.setError('');
    if (choice.select) {
      panel.openNewArtwork();
      void openWindow();
      return;
    }
    if (modeName() === 'stopped') return;
    toArtwork(choice.artworkId);
    if (choice.remember) picker.rememberWindow(choice.artworkId, choice.window);
    showTakes(choice.artworkId, choice.title);
    await openWindow();
    await begin.current(choice.artworkId, choice.title, choice.window);
  };

  const startNew = () => {
    if (latest.current.updaterLocked || recNow()) return;
    panel.openNewArtwork();
  };

  // ---- pause and stop (both still work while the updater holds the panel) ---------------------

  const togglePause = async () => {
    const current = recNow();
    // One pause call at a time: a second press while the first waits would send the same change.
    if (!current || pausing.current) return;
    const next = togglePaused(current, Date.now());
    panel.setError('');
    pausing.current = true;
    try {
      await executable.set_recording_paused({ paused: next.pausedAt !== null, pausedMs: next.pausedMs, pausedAt: next.pausedAt });
      // A stop or discard that ended the recording meanwhile keeps it ended.
      if (recNow() === current) setRec(next);
    } catch (reason) {
      panel.setError(errorText(reason, PAUSE_FAILED));
    } finally {
      pausing.current = false;
    }
  };

  const stop = async () => {
    const current = recNow();
    if (!current || gauge() !== null) return;
    const at = Date.now();
    const seconds = elapsedMs(current, at) / 1000;
    const { artworkId } = current;
    stopping.current = true;
    panel.setError('');
    toArtwork(artworkId);
    panel.setBusy(true);
    setRec(null);
    setWork(newGauge(artworkId, seconds, 'save', at));
    try {
      const path = await stopRecording(seconds);
      panel.putTake({ artworkId, path, recordedAt: current.startedAt, seconds, sealed: true, integrity: 'ok', aiUse: null });
      setConfirmDiscard(false);
      setWork(null);
      changeMode({ name: 'stopped', artworkId, title: current.title, take: current.take, seconds, path });
      void panel.loadLibrary();
      void openWindow();
    } catch (reason) {
      panel.setError(errorText(reason, STOP_FAILED));
      setWork(null);
      if (failureKind(reason) === 'not_sealed') {
        // The one stop failure after which the take exists, unsealed: it is one of the artwork's
        // clips now.
        setConfirmDiscard(false);
        panel.setPlace('artwork');
        showTakes(artworkId, current.title);
        void panel.loadLibrary();
      } else {
        setRec(current);
      }
    } finally {
      stopping.current = false;
      panel.setBusy(false);
    }
  };

  // ---- removing clips, discarding, and the decision on a stopped clip --------------------------

  /** Removes a local take. The path is the one the artist confirmed, never a list position. */
  const removeClip = async (path: string, toast = true): Promise<boolean> => {
    panel.setError('');
    panel.setBusy(true);
    try {
      await executable.remove_take({ path });
      void panel.loadLibrary();
      if (toast) panel.showToast('Clip removed');
      return true;
    } catch (reason) {
      panel.setError(errorText(reason, REMOVE_FAILED));
      return false;
    } finally {
      panel.setBusy(false);
    }
  };

  const deleted = (artworkId: string, title: string) => {
    setConfirmDiscard(false);
    toArtwork(artworkId);
    showTakes(artworkId, title);
    panel.showToast('Clip deleted');
  };

  const discardYes = async () => {
    const mode = latest.current.mode;
    if (discardingRef.current) return;
    if (mode.name === 'stopped') {
      discardingRef.current = true;
      try {
        if (await removeClip(mode.path, false)) deleted(mode.artworkId, mode.title);
      } finally {
        discardingRef.current = false;
      }
      return;
    }
    const current = recNow();
    if (!current) return;
    discardingRef.current = true;
    panel.setError('');
    panel.setBusy(true);
    setDiscarding(true);
    try {
      await executable.discard_recording();
      setRec(null);
      deleted(current.artworkId, current.title);
    } catch (reason) {
      panel.setError(errorText(reason, DISCARD_FAILED));
    } finally {
      discardingRef.current = false;
      setDiscarding(false);
      panel.setBusy(false);
    }
  };

  /** The status item's discard: only while a recording exists, shown over the recording. */
  const askDiscardFromTray = () => {
    if (!recNow()) return;
    changeMode({ name: 'recording' });
    setConfirmDiscard(true);
  };

  const decideStopped = (toast: string, sync: boolean) => {
    const mode = latest.current.mode;
    if (mode.name !== 'stopped') return;
    if (sync) panel.queueUpload(mode.artworkId, mode.title);
    toArtwork(mode.artworkId);
    panel.setHighlightPath(mode.path);
    showTakes(mode.artworkId, mode.title);
    panel.showToast(toast);
  };

  /**
   * A recording found running at start-up continues as it stands, shown on its artwork's page (the
   * start state then sets the mode `recording` and opens the window).
   */
  const adopt = (found: CurrentRecording) => {
    setRec(found);
    toArtwork(found.artworkId);
    setConfirmDiscard(false);
  };

  return {
    discarding,
    confirmDiscard,
    picker,
    /** A start or stop is under way, read synchronously (the upload run waits for it). */
    startOrStopPending: () => starting.current || stopping.current,
    /** A start is under way, read synchronously. */
    starting: () => starting.current,
    /** The recording, read synchronously. */
    current: recNow,
    record,
    beginRecording: (artworkId: string, title: string, window: CaptureWindow) => begin.current(artworkId, title, window),
    applyChooser,
    startNew,
    togglePause,
    stop,
    removeClip,
    discardAsk: () => setConfirmDiscard(true),
    discardYes,
    closeDiscard: () => setConfirmDiscard(false),
    askDiscardFromTray,
    keep: () => decideStopped('Kept on this computer', false),
    syncStopped: () => decideStopped('Syncing to cloud', true),
    adopt,
  };
}

export type RecordingActions = ReturnType<typeof useRecordingActions>;
