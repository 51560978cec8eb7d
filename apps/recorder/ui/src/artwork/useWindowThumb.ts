// Keeps the picture of the selected artwork's window fresh while its page is shown: a round every
// 1.5 s while the panel is visible, every 2.5 s while it is hidden, none while a recording runs.
// A round whose loop ended while it waited drops its answer.

import { useEffect, useRef } from 'react';
import { hasBridge, invoke, windowVisible, type CaptureWindow } from '../bridge';
import { findRememberedWindow } from '../picker/windows';
import type { RememberedWindow } from '../storage';

const VISIBLE_MS = 1500;
const HIDDEN_MS = 2500;

export function useWindowThumb(
  artworkId: string | null,
  window: RememberedWindow | null,
  active: boolean,
  onThumb: (artworkId: string, thumbnail: string) => void,
): void {
  const latest = useRef(onThumb);
  latest.current = onThumb;
  const app = window?.app ?? null;
  const title = window?.title ?? null;

  useEffect(() => {
    if (!active || !hasBridge() || artworkId === null || app === null || title === null) return;
    let live = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const round = async () => {
      const visible = await windowVisible();
      if (!live) return;
      if (visible) {
        let listed: CaptureWindow[] = [];
        try {
          listed = await invoke('list_windows');
        } catch {
          listed = [];
        }
        if (!live) return;
        const found = findRememberedWindow(listed, { app, title });
        if (found?.thumbnail) latest.current(artworkId, found.thumbnail);
      }
      timer = setTimeout(() => void round(), visible ? VISIBLE_MS : HIDDEN_MS);
    };
    void round();
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [active, artworkId, app, title]);
}
