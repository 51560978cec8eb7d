// Pictures that follow the desktop: the live picture of the screen being recorded, and the picture of
// the window chosen for an artwork. A new picture is decoded off screen before it replaces the shown
// one, so the stage never flashes empty; a picture that cannot be decoded is never shown.

import { useEffect, useRef, useState, type ReactNode } from 'react';
import { executable, pollWhileVisible } from '../bridge';

const VISIBLE_MS = 250;
const HIDDEN_MS = 500;

/** Shows `latest` once it has loaded, unless a newer picture arrived meanwhile; keeps the last one. */
function useDecodedPicture(latest: string | null, initial: string | null): string | null {
  const [shown, setShown] = useState(initial);
  useEffect(() => {
    if (!latest || latest === shown) return;
    let live = true;
    const image = new Image();
    image.onload = () => live && setShown(latest);
    image.src = latest;
    return () => {
      live = false;
      image.onload = null;
    };
    // Only a new picture starts a load; `shown` is read, not followed.
  }, [latest]);
  return shown;
}

export interface RecordedScreenProps {
  active: boolean;
  initial?: string | null;
  fallback?: ReactNode;
}

export function RecordedScreen({ active, initial = null, fallback = null }: RecordedScreenProps) {
  const [latest, setLatest] = useState<string | null>(initial);
  const shown = useDecodedPicture(latest, initial);

  useEffect(() => {
    if (!active) return;
    return pollWhileVisible(
      () => executable.recording_preview(),
      (picture) => {
        if (picture) setLatest(picture);
      },
      VISIBLE_MS,
      HIDDEN_MS,
    );
  }, [active]);

  if (shown) {
    return (
      <img
        className="live-preview"
        src={shown}
        alt={active ? 'Screen being recorded' : 'Recorded screen'}
        draggable={false}
      />
    );
  }
  return active ? null : <>{fallback}</>;
}

export interface WindowFrameProps {
  app: string;
  doc: string;
  shot?: string | null;
}

export function WindowFrame({ app, doc, shot = null }: WindowFrameProps) {
  const first = useRef(shot);
  const shown = useDecodedPicture(shot, first.current);
  if (shown) return <img className="window-shot" src={shown} alt={`${app}, ${doc}`} draggable={false} />;
  return (
    <div className="cover-stage win-frame" aria-hidden="true">
      <div className="cover-window">
        <div className="cover-chrome">
          <i />
          <i />
          <i />
          <b>{app}</b>
        </div>
        <div className="cover-canvas">
          <b>{app}</b>
          <small>{doc}</small>
        </div>
      </div>
    </div>
  );
}
