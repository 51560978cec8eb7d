// The page's command table: every command the page invokes, with its argument object and its answer.
// One key a line, so the executable's own test can compare these names with its registered commands.

import type {
  CaptureWindow,
  ChooserSession,
  CurrentRecording,
  PreparedSegment,
  StartRecordingArgs,
  TakeEntry,
  TrayModel,
  UpdateCheck,
} from './types';

export interface Commands {
  list_windows: { args: undefined; result: CaptureWindow[] };
  list_takes: { args: { artworkId?: string } | undefined; result: TakeEntry[] };
  recording_preview: { args: undefined; result: string | null };
  start_recording: { args: StartRecordingArgs; result: string };
  current_recording: { args: undefined; result: CurrentRecording | null };
  set_recording_paused: {
    args: { paused: boolean; pausedMs: number; pausedAt: number | null };
    result: null;
  };
  stop_recording: { args: { seconds: number }; result: string };
  discard_recording: { args: undefined; result: null };
  remove_take: { args: { path: string }; result: null };
  reveal_recording: { args: { path: string }; result: null };
  set_tray_label: { args: { label: string }; result: null };
  set_tray_menu: { args: { model: TrayModel }; result: null };
  screen_access_granted: { args: undefined; result: boolean };
  request_screen_access: { args: undefined; result: boolean };
  input_access_granted: { args: undefined; result: boolean };
  request_input_access: { args: undefined; result: boolean };
  open_window: { args: undefined; result: null };
  hide_window: { args: undefined; result: null };
  chooser_session: { args: undefined; result: ChooserSession | null };
  relaunch: { args: undefined; result: null };
  open_screen_settings: { args: undefined; result: null };
  glass_active: { args: { label: string }; result: boolean };
  recorder_public_key: { args: undefined; result: string };
  prepare_segment_file: { args: { path: string }; result: PreparedSegment };
  sign_message: { args: { message: string }; result: string };
  upload_segment: {
    args: { path: string; url: string; token: string; manifest: string; signature: string };
    result: null;
  };
  check_recorder_update: { args: undefined; result: UpdateCheck };
  install_recorder_update: { args: undefined; result: null };
}

export type Command = keyof Commands;
