// What the panel tells the user about its actions: the busy flag, the error text and the toast. Every
// write of the panel that waits on the executable or the web service runs through `busyAction`.

import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText } from '../errors';

const TOAST_MS = 2400;

export interface PanelStatus {
  busy: boolean;
  error: string;
  toast: string;
  setBusy(busy: boolean): void;
  setError(text: string): void;
  /** Shows a toast for 2400 ms from now; a new text restarts the wait. */
  showToast(text: string): void;
  /** Whether an action runs, also between its start and the next render. */
  isBusy(): boolean;
  /**
   * Runs `work` as the panel's one busy action: skipped (false) while another runs; else the error is
   * cleared, `busy` holds until it ends, and a failure shows its text (or `fallback`) and gives false.
   */
  busyAction(fallback: string, work: () => Promise<void>): Promise<boolean>;
}

export function usePanelStatus(): PanelStatus {
  const [busy, setBusyState] = useState(false);
  const [error, setError] = useState('');
  const [toast, setToast] = useState({ text: '', serial: 0 });
  const busyNow = useRef(false);

  const setBusy = useCallback((next: boolean) => {
    busyNow.current = next;
    setBusyState(next);
  }, []);

  const showToast = useCallback((text: string) => setToast((t) => ({ text, serial: t.serial + 1 })), []);
  useEffect(() => {
    if (toast.text === '') return;
    const timer = setTimeout(() => setToast((t) => ({ ...t, text: '' })), TOAST_MS);
    return () => clearTimeout(timer);
  }, [toast]);

  const isBusy = useCallback(() => busyNow.current, []);

  const busyAction = useCallback(
    async (fallback: string, work: () => Promise<void>) => {
      if (busyNow.current) return false;
      setBusy(true);
      setError('');
      try {
        await work();
        return true;
      } catch (reason) {
        setError(errorText(reason, fallback));
        return false;
      } finally {
        setBusy(false);
      }
    },
    [setBusy],
  );

  return { busy, error, toast: toast.text, setBusy, setError, showToast, isBusy, busyAction };
}
