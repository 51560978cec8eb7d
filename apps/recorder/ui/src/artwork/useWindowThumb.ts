// Keeps the picture of the selected artwork's window fresh while its page is shown: a round every
// 1.5 s while the panel is visible, every 2.5 s while it is hidden, none while a recording runs.
// A round whose loop ended while it waited drops its answer.

import { useEffect, useRef } from 'react';
import { executable, hasBridge, pollWhileVisible } from '../bridge';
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
    return pollWhileVisible(
      () => executable.list_windows(),
      (listed) => {
        const found = findRememberedWindow(listed, { app, title });
        if (found?.thumbnail) latest.current(artworkId, found.thumbnail);
      },
      VISIBLE_MS,
      HIDDEN_MS,
    );
  }, [active, artworkId, app, title]);
}
