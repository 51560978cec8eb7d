// The panel's one Escape handler, ahead of every other: it closes the first open layer of the list
// `steps` gives at the moment of the key press.

import { useEffect, useRef } from 'react';
import { closeFirstOpen, type EscapeStep } from '../components';

export function useEscapeKey(steps: () => readonly EscapeStep[]): void {
  const latest = useRef(steps);
  latest.current = steps;
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => void closeFirstOpen(event, latest.current());
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, []);
}
