// The upload queue in the main panel. The records are mirrored in a ref and written through it, so
// the writes of one run (a record per accepted clip) never lose each other between renders; the run
// flag is a ref for the same reason. Records and stored uploads belong to the account that made
// them: only records whose artwork is in the signed-in user's library run, show in the status menu
// or keep an update waiting; the others stay stored and run when their account signs in again.

import type { Session } from '@supabase/auth-js';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { executable, type TakeEntry } from '../bridge';
import { siteUrl } from '../config';
import type { WorkGauge } from '../panel/gauge';
import type { TrayRunning, TrayUpload } from '../recording/tray';
import { readText, writeText } from '../storage';
import type { AuthApi } from '../web/auth';
import { accessToken, type LibraryArtwork } from '../web/client';
import { parseUploads, queuedRecord, UPLOADS_KEY, type RunningUpload, type UploadRecords } from './records';
import { runArtworkUpload, type RunPanel } from './run';
import { nativePorts, type SyncPorts } from './upload';

/** The records, the run in progress and the queueing of a sync. */
export function useUploadState(updaterLocked: () => boolean) {
  const [records, setRecords] = useState<UploadRecords>(() => parseUploads(readText(UPLOADS_KEY)));
  const mirror = useRef(records);
  const [running, setRunning] = useState<RunningUpload | null>(null);
  const runFlag = useRef(false);

  const writeRecords = useCallback((next: UploadRecords) => {
    mirror.current = next;
    writeText(UPLOADS_KEY, JSON.stringify(next));
    setRecords(next);
  }, []);
  const recordsNow = useCallback(() => mirror.current, []);

  /** Queues a sync of the artwork; ignored while an update holds the panel. */
  const queueUpload = useCallback(
    (artworkId: string, title: string) => {
      if (updaterLocked()) return;
      const all = mirror.current;
      writeRecords({ ...all, [artworkId]: queuedRecord(all[artworkId], title, Date.now()) });
    },
    [updaterLocked, writeRecords],
  );

  /** The artwork is being sent, or waits in the queue. */
  const isSending = useCallback(
    (artworkId: string) => running?.artworkId === artworkId || records[artworkId]?.status === 'queued',
    [running, records],
  );

  return { records, running, setRunning, runFlag, recordsNow, writeRecords, queueUpload, isSending };
}

export type UploadState = ReturnType<typeof useUploadState>;

/** The records of the artworks in `artworks`, in the queue's order, as the status menu lists them. */
export function trayUploads(records: UploadRecords, artworks: readonly Pick<LibraryArtwork, 'id'>[]): TrayUpload[] {
  const own = new Set(artworks.map((a) => a.id));
  return Object.entries(records)
    .filter(([id]) => own.has(id))
    .map(([artworkId, record]) => ({ artworkId, title: record.title, status: record.status }));
}

export function trayRunning(running: RunningUpload | null): TrayRunning | null {
  return running ? { artworkId: running.artworkId, phase: running.phase } : null;
}

/** The first queued record of the signed-in user's artworks, or null. */
export function nextQueued(records: UploadRecords, own: ReadonlySet<string>): string | null {
  return Object.keys(records).find((id) => records[id]!.status === 'queued' && own.has(id)) ?? null;
}

export interface UploadRunInputs {
  api: AuthApi;
  session: Session | null;
  sessionNow(): Session | null;
  library: {
    artworks: readonly LibraryArtwork[];
    /** The user whose library `artworks` holds. */
    owner: string | null;
    load(): Promise<void>;
    replaceTakes(artworkId: string, takes: TakeEntry[]): void;
  };
  recording: { work: WorkGauge | null; setWork(work: WorkGauge | null): void };
  /** Values whose change may let a waiting run start. */
  busy: boolean;
  updaterLocked: boolean;
  isLocked(): boolean;
  /** A start or stop is under way or a gauge exists: the queue waits. */
  wait(): boolean;
  ports?: SyncPorts;
}

/** Runs the queue: one artwork at a time, whenever the records, the run or the session change. */
export function useUploadRun(state: UploadState, inputs: UploadRunInputs) {
  const latest = useRef(inputs);
  latest.current = inputs;
  const { records, running, runFlag, recordsNow, writeRecords, setRunning } = state;

  const panel = useMemo<RunPanel>(
    () => ({
      ports: latest.current.ports ?? nativePorts,
      siteUrl,
      locked: () => latest.current.isLocked(),
      runFlag,
      setRunning,
      records: recordsNow,
      writeRecords,
      artwork: (id) => latest.current.library.artworks.find((a) => a.id === id) ?? null,
      listTakes: (artworkId) => executable.list_takes({ artworkId }),
      replaceTakes: (artworkId, takes) => latest.current.library.replaceTakes(artworkId, takes),
      setWork: (work) => latest.current.recording.setWork(work),
      token: () => accessToken(latest.current.api, latest.current.sessionNow()),
      loadLibrary: () => void latest.current.library.load(),
      now: Date.now,
    }),
    [runFlag, setRunning, recordsNow, writeRecords],
  );

  const { session, library, recording, busy, updaterLocked } = inputs;
  const userId = session?.user?.id ?? null;
  // The library counts only once it is the signed-in user's own.
  const own = useMemo(
    () => new Set(userId !== null && library.owner === userId ? library.artworks.map((a) => a.id) : []),
    [userId, library.owner, library.artworks],
  );
  const ownNow = useRef(own);
  ownNow.current = own;

  useEffect(() => {
    if (!session || running || runFlag.current || latest.current.wait()) return;
    const next = nextQueued(records, own);
    if (next !== null) void runArtworkUpload(next, panel);
  }, [records, running, session, own, recording.work, busy, updaterLocked, runFlag, panel]);

  return {
    /** A run is under way or one of the user's records waits: an update must wait too. */
    syncing: () => runFlag.current || nextQueued(recordsNow(), ownNow.current) !== null,
  };
}
