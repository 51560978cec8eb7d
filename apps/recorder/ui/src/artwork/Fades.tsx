// Elements that fade in and out instead of appearing at once: a single child kept for the length of
// its fade-out, and a box that swaps between layers keyed by a mode.

import { useEffect, useRef, useState, type ReactNode } from 'react';
import { useRetold } from '../components';

const FADE_MS = 460;

export function FadePresence({ show, className, children }: { show: boolean; className: string; children: ReactNode }) {
  const [present, setPresent] = useState(show);
  useEffect(() => {
    if (show) {
      setPresent(true);
      return;
    }
    const timer = setTimeout(() => setPresent(false), FADE_MS);
    return () => clearTimeout(timer);
  }, [show]);
  if (!show && !present) return null;
  return <div className={show ? `${className} on` : className}>{children}</div>;
}

/**
 * One layer per mode seen; the current one shown, the others dropped once they have faded. `label`
 * names the box for a screen reader while it holds the focus (what the place is doing meanwhile).
 */
export function FadeSwap({ mode, height, label, children }: { mode: string; height: number; label: string; children: ReactNode }) {
  const box = useRetold<HTMLDivElement>(label, true);
  const [layers, setLayers] = useState<ReadonlyMap<string, ReactNode>>(() => new Map([[mode, children]]));
  const [shown, setShown] = useState(mode);
  const last = useRef(mode);

  // The current mode's layer always holds the latest children.
  if (layers.get(mode) !== children) {
    const next = new Map(layers);
    next.set(mode, children);
    setLayers(next);
  }

  useEffect(() => {
    if (last.current === mode) return;
    last.current = mode;
    const frame = requestAnimationFrame(() => setShown(mode));
    // A web view that starves its animation frames (a loaded machine, a hidden window) still ends on
    // the current mode's layer once the fade's time is up.
    const timer = setTimeout(() => {
      setShown(mode);
      setLayers((all) => new Map([...all].filter(([key]) => key === mode)));
    }, FADE_MS);
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [mode]);

  // The box holds the focus while the current layer has no control (between Stop and the stopped
  // clip's decision), so the keyboard's place stays here until the next controls show. Its name
  // is the state's, told anew as it changes unless a control inside it holds the focus.
  return (
    <div className="fade-swap" style={{ height }} tabIndex={-1} role="group" aria-label={label} ref={box}>
      {[...layers].map(([key, content]) => {
        const on = key === shown;
        return (
          <div key={key} className={on ? 'fade-layer on' : 'fade-layer'} inert={!on}>
            {content}
          </div>
        );
      })}
    </div>
  );
}
