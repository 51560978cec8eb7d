// The window picker of the main panel: which windows it lists, which one is selected, whether the
// choice is remembered for the artwork, and what confirming it does. The windows chosen in this run
// of the page, the remembered windows and the last thumbnail of each artwork's window live here too.

import { useCallback, useRef, useState } from 'react';
import { executable, type CaptureWindow } from '../bridge';
import { errorText } from '../errors';
import { readWindowMemory, writeWindowMemory, type RememberedWindow, type WindowMemory } from '../storage';
import type { PanelValues, PanelWriters } from '../recording/link';
import { orderWindows, preselectWindow } from './windows';

export type PickerIntent = 'record' | 'remember';

export interface PickerView {
  artworkId: string;
  title: string;
  intent: PickerIntent;
  windows: CaptureWindow[];
  selectedId: number | null;
}

const LIST_FAILED = 'The windows could not be listed.';

export function openWindow(): Promise<void> {
  return executable.open_window().then(
    () => {},
    () => {},
  );
}

/** Starts a recording of a window for an artwork (the recording actions' `beginRecording`). */
export type BeginRecording = (artworkId: string, title: string, window: CaptureWindow) => Promise<void>;

export function usePicker(latest: { current: PanelValues }, panel: PanelWriters, begin: { current: BeginRecording }) {
  const [picker, setPickerState] = useState<PickerView | null>(null);
  const [remember, setRemember] = useState(true);
  const [memory, setMemory] = useState<WindowMemory>(readWindowMemory);
  const [chosen, setChosen] = useState<Record<string, RememberedWindow>>({});
  const [thumbs, setThumbs] = useState<Record<string, string>>({});
  // Mirrors for the flows: a double click or an event reads what the last action wrote.
  const pickerRef = useRef(picker);
  const rememberRef = useRef(remember);
  const memoryRef = useRef(memory);

  const setPicker = useCallback((next: PickerView | null) => {
    pickerRef.current = next;
    setPickerState(next);
  }, []);
  const changeRemember = useCallback((on: boolean) => {
    rememberRef.current = on;
    setRemember(on);
  }, []);

  const setThumbnail = useCallback((artworkId: string, thumbnail: string) => {
    setThumbs((all) => (all[artworkId] === thumbnail ? all : { ...all, [artworkId]: thumbnail }));
  }, []);

  /** Notes the window used for an artwork in this run, and its picture when it has one. */
  const noteWindow = useCallback((artworkId: string, window: CaptureWindow) => {
    setChosen((all) => ({ ...all, [artworkId]: { app: window.app, title: window.title } }));
    const thumbnail = window.thumbnail;
    if (thumbnail) setThumbnail(artworkId, thumbnail);
  }, [setThumbnail]);

  const rememberWindow = useCallback((artworkId: string, window: RememberedWindow) => {
    const next = { ...memoryRef.current, [artworkId]: { app: window.app, title: window.title } };
    memoryRef.current = next;
    setMemory(next);
    writeWindowMemory(next);
  }, []);

  const openPicker = useCallback(
    async (artworkId: string, title: string, intent: PickerIntent = 'record') => {
      if (latest.current.updaterLocked) return;
      panel.setError('');
      void openWindow();
      panel.setBusy(true);
      try {
        const listed = await executable.list_windows();
        const remembered = memoryRef.current[artworkId] ?? null;
        const windows = orderWindows(listed, remembered);
        changeRemember(true);
        setPicker({ artworkId, title, intent, windows, selectedId: preselectWindow(windows, remembered) });
      } catch (reason) {
        panel.setError(errorText(reason, LIST_FAILED));
      } finally {
        panel.setBusy(false);
      }
    },
    [latest, panel, changeRemember, setPicker],
  );

  const usePickedWindow = useCallback(async () => {
    const open = pickerRef.current;
    if (latest.current.updaterLocked || !open) return;
    const window = open.windows.find((w) => w.id === open.selectedId);
    if (!window) return;
    panel.setError('');
    noteWindow(open.artworkId, window);
    if (rememberRef.current) rememberWindow(open.artworkId, window);
    setPicker(null);
    panel.selectArtwork(open.artworkId);
    panel.setPlace('artwork');
    const mode = latest.current.mode.name;
    const takes = { name: 'takes', artworkId: open.artworkId, title: open.title } as const;
    if (open.intent === 'remember') {
      if (mode !== 'recording' && mode !== 'stopped') panel.changeMode(takes);
      return;
    }
    if (mode === 'stopped') return;
    if (mode !== 'recording') panel.changeMode(takes);
    await begin.current(open.artworkId, open.title, window);
  }, [latest, panel, noteWindow, rememberWindow, setPicker, begin]);

  const pickWindow = useCallback(
    (id: number) => {
      const open = pickerRef.current;
      if (open) setPicker({ ...open, selectedId: id });
    },
    [setPicker],
  );

  const refreshPicker = useCallback(() => {
    const open = pickerRef.current;
    if (open) void openPicker(open.artworkId, open.title, open.intent);
  }, [openPicker]);

  return {
    picker,
    remember,
    memory,
    chosen,
    thumbs,
    /** Whether the picker is open, read synchronously. */
    pickerOpen: () => pickerRef.current !== null,
    remembered: (artworkId: string): RememberedWindow | null => memoryRef.current[artworkId] ?? null,
    openPicker,
    usePickedWindow,
    pickWindow,
    toggleRemember: useCallback(() => changeRemember(!rememberRef.current), [changeRemember]),
    setRemember: changeRemember,
    refreshPicker,
    closePicker: useCallback(() => setPicker(null), [setPicker]),
    noteWindow,
    setThumbnail,
    rememberWindow,
  };
}

export type Picker = ReturnType<typeof usePicker>;
