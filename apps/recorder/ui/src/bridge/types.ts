// Records that cross the bridge between the page and the executable. Key names are the executable's;
// the page reads only the fields listed.

/** One capturable window, as `list_windows` answers it. */
export interface CaptureWindow {
  id: number;
  app: string;
  title: string;
  width: number;
  height: number;
  /** A "data:image/jpeg;base64," picture, or null when there is none. */
  thumbnail: string | null;
}

/** A take's seal status; `unfinished`: neither facts nor seal nor a finished file (its stop was cut off). */
export type Integrity = 'ok' | 'changed' | 'unconfirmed' | 'unfinished';

/** One local take, as `list_takes` answers it. */
export interface TakeEntry {
  artworkId: string;
  path: string;
  /** Milliseconds since the epoch, from the file name. */
  recordedAt: number;
  seconds: number | null;
  sealed: boolean;
  integrity: Integrity;
  aiUse: string | null;
}

/** A stopped take, as `stop_recording` answers it. */
export interface StoppedTake {
  path: string;
  /** The take is kept and sealed, but this went wrong beside it (its facts were not saved); null when nothing did. */
  warning: string | null;
}

/** The recording in progress, as `current_recording` answers it. */
export interface CurrentRecording {
  artworkId: string;
  title: string;
  source: string;
  shot: string | null;
  take: number;
  startedAt: number;
  pausedMs: number;
  pausedAt: number | null;
  /** Present while the take's stop is under way: the take is no longer recording. */
  stopping?: true;
  /** Given while stopping: where the take's clip is saved once the stop has ended. */
  path?: string;
}

export interface StartRecordingArgs {
  artworkId: string;
  windowId: number;
  microphone: boolean;
  systemAudio: boolean;
  showsCursor: boolean;
  quality: 'normal' | 'saver';
  title: string;
  source: string;
  shot: string | null;
  take: number;
  startedAt: number;
}

export interface TrayArtwork {
  id: string;
  title: string;
}

export interface TrayRecording {
  title: string;
  detail: string;
  paused: boolean;
}

/** The status item's menu model. */
export interface TrayModel {
  recording: TrayRecording | null;
  resume: TrayArtwork | null;
  selectedId: string | null;
  artworks: TrayArtwork[];
  notes: string[];
  retry: TrayArtwork[];
}

/** What the chooser window was opened for. */
export interface ChooserSession {
  artworkId: string;
  title: string;
  rememberedApp: string | null;
  rememberedTitle: string | null;
  select: boolean;
}

/** A take prepared for upload. */
export interface PreparedSegment {
  captureHash: string;
  uploadPath: string;
  uploadHash: string;
  aiUse: string | null;
  seconds: number;
  bytes: number;
}

export interface UpdateCheck {
  currentVersion: string;
  configured: boolean;
  update: { version: string; notes: string | null } | null;
}

export type RecorderPhase = 'save' | 'read' | 'lapse' | 'up';

/** Payload of `recorder-progress`. */
export interface RecorderProgress {
  phase: RecorderPhase | string;
  done: number;
  total: number;
  bytes: number;
  outputSeconds: number;
}

/** Payload of `update-progress`. */
export interface UpdateProgress {
  phase: 'downloading' | 'installing' | string;
  downloaded: number;
  total: number | null;
}

/** Payload of `chooser-confirm`, sent by the chooser window to `main`. */
export interface ChooserConfirm {
  artworkId: string;
  title: string;
  window: CaptureWindow;
  showsCursor: boolean;
  microphone: boolean;
  systemAudio: boolean;
  remember: boolean;
  select: boolean;
}
