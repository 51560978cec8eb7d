// Recording from the panel, joined to the panel's other concerns: the recording actions and the
// window picker (src/recording, src/picker) get the panel's latest values and writers here, the status
// item follows the panel, the status item's, shortcut and chooser events reach the actions, and the
// shell gets the recording group its artwork page, active bar and dialogs read.

import { useCallback, useState } from 'react';
import type { WindowLabel } from '../artwork/view';
import { windowLabel } from '../artwork/view';
import type { QualityId } from '../format';
import type { PanelValues, PanelWriters } from '../recording/link';
import { buildTrayModel, trayTitle } from '../recording/tray';
import { useRecordingActions } from '../recording/useRecordingActions';
import { useRecordingEvents } from '../recording/useRecordingEvents';
import { useStatusItem } from '../recording/useStatusItem';
import type { ShellRecording } from '../shell/ShellContext';
import { readMinimizeOnRecord, readQuality, writeQuality } from '../storage';
import { trayRunning, trayUploads, type UploadState } from '../sync/useUploads';
import type { ArtworkFlows } from './useArtworkFlows';
import type { Library } from './useLibrary';
import type { PanelStatus } from './usePanelStatus';
import type { Recording } from './useRecording';
import type { StartState } from './useStartState';

const SYNCING = 'Syncing to cloud';

export interface RecordingFlowInputs {
  status: PanelStatus;
  start: StartState;
  library: Library;
  flows: ArtworkFlows;
  recording: Recording;
  /** The update controller's lock, read synchronously. */
  updaterLocked: () => boolean;
  /** The upload queue: the sync buttons and the status item's retry queue an artwork's sync. */
  uploads: UploadState;
}

export function useRecordingFlows({ status, start, library, flows, recording, updaterLocked: isLocked, uploads }: RecordingFlowInputs) {
  const [quality, setQuality] = useState<QualityId>(readQuality);
  const { mode, session } = start;
  const updaterLocked = isLocked();

  const values: PanelValues = {
    mode: start.modeNow(),
    signedIn: session !== null,
    artworks: library.artworks,
    ordered: library.recent,
    selectedArtworkId: library.selectedNow(),
    newestTake: library.newest,
    summaryOf: library.summaryOf,
    quality,
    minimizeOnRecord: readMinimizeOnRecord(),
    uploads: trayUploads(uploads.records, library.artworks),
    running: trayRunning(uploads.running),
    updaterLocked,
  };
  const writers: PanelWriters = {
    changeMode: start.changeMode,
    selectArtwork: library.select,
    setPlace: flows.setPlace,
    closeMore: flows.closeMore,
    setError: status.setError,
    setBusy: status.setBusy,
    showToast: status.showToast,
    setHighlightPath: flows.setHighlightPath,
    putTake: library.putTake,
    loadLibrary: library.load,
    openNewArtwork: flows.actions.startNew,
    queueUpload: uploads.queueUpload,
  };
  const actions = useRecordingActions(values, writers, recording);
  const { picker } = actions;

  useStatusItem(
    trayTitle({ discarding: actions.discarding, rec: recording.rec, workPhase: recording.work?.phase ?? null, now: recording.now }),
    buildTrayModel({
      signedIn: values.signedIn,
      rec: recording.rec,
      mode,
      selectedArtworkId: library.selectedId,
      ordered: library.recent,
      resume: library.newest,
      uploads: values.uploads,
      running: values.running,
    }),
  );
  useRecordingEvents({ values, recording: actions, queueUpload: uploads.queueUpload });

  const labelOf = useCallback(
    (artworkId: string): WindowLabel =>
      windowLabel(artworkId, { rec: recording.rec, chosen: picker.chosen, memory: picker.memory, thumbs: picker.thumbs }),
    [recording.rec, picker.chosen, picker.memory, picker.thumbs],
  );

  const { rec, work } = recording;
  const stopped = mode.name === 'stopped' ? mode : null;
  const group: ShellRecording = {
    rec: rec && recording.view ? { ...recording.view, title: rec.title, source: rec.source, shot: rec.shot, take: rec.take } : null,
    work,
    stopped,
    quality,
    windowLabel: labelOf,
    windowOf: (artworkId) => picker.chosen[artworkId] ?? picker.memory[artworkId] ?? null,
    recordLocked: status.busy || updaterLocked || rec !== null || work !== null || stopped !== null,
    highlightPath: flows.highlightPath,
    pickedKey: flows.pickedKey,
    now: recording.now,
    picker: picker.picker,
    remember: picker.remember,
    confirmDiscard: actions.confirmDiscard,
    discarding: actions.discarding,
    handlers: {
      record: (id, title) => void actions.record(id, title),
      pause: () => void actions.togglePause(),
      stop: () => void actions.stop(),
      keep: actions.keep,
      syncStopped: actions.syncStopped,
      // The queueing itself is ignored while an update holds the panel; the toast shows all the same.
      sync: (id, title) => {
        uploads.queueUpload(id, title);
        status.showToast(SYNCING);
      },
      changeWindow: (id, title) => void picker.openPicker(id, title, 'remember'),
      pickSegment: flows.setPickedKey,
      remove: (path) => void actions.removeClip(path),
      discardAsk: actions.discardAsk,
      discardYes: () => void actions.discardYes(),
      closeDiscard: actions.closeDiscard,
      // The quality holds while a take records, while a gauge runs (a save or a sync) and while a
      // stopped clip waits to be kept, synced or deleted, whichever artwork's page it is picked on.
      quality: (id) => {
        if (recording.isRecording() || recording.hasWork() || start.modeNow().name === 'stopped') return;
        setQuality(id);
        writeQuality(id);
      },
      thumb: picker.setThumbnail,
      pickWindow: picker.pickWindow,
      useWindow: () => void picker.usePickedWindow(),
      toggleRemember: picker.toggleRemember,
      refreshWindows: picker.refreshPicker,
      closePicker: picker.closePicker,
    },
  };

  return {
    group,
    adopt: actions.adopt,
    /** A start or stop is under way, or a gauge exists: the upload run waits. */
    uploadsWait: () => actions.startOrStopPending() || recording.gauge() !== null,
    /** A recording start is under way, read synchronously (it keeps an update from installing). */
    starting: actions.starting,
    /** The recording layers in the panel's Escape order. */
    pickerOpen: picker.picker !== null,
    closePicker: picker.closePicker,
    discardOpen: actions.confirmDiscard,
    closeDiscard: actions.closeDiscard,
  };
}
