// Pictures of an artwork: its still from the web service, framed for the library rows and headers,
// and the seeded haze that stands in while it has none.

import { useEffect, useRef, useState } from 'react';
import { fetchStill, type LibraryArtwork } from '../web/client';
import { paintHaze } from './haze';

export function HazePlaceholder({ seed }: { seed: string }) {
  const ref = useRef<HTMLCanvasElement>(null);

  useEffect(() => {
    const canvas = ref.current;
    if (!canvas) return;
    let frame = 0;
    let width = -1;
    let height = -1;
    const schedule = () => {
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(() => paintHaze(canvas, seed));
    };
    if (typeof ResizeObserver === 'undefined') {
      schedule();
      return () => cancelAnimationFrame(frame);
    }
    const observer = new ResizeObserver((entries) => {
      const box = entries[entries.length - 1]?.contentRect;
      if (!box || (box.width === width && box.height === height)) return;
      width = box.width;
      height = box.height;
      schedule();
    });
    observer.observe(canvas);
    return () => {
      cancelAnimationFrame(frame);
      observer.disconnect();
    };
  }, [seed]);

  return <canvas ref={ref} className="haze" aria-hidden="true" />;
}

export interface ArtworkStillProps {
  path: string | null | undefined;
  token: string | null | undefined;
  seed: string;
}

export function ArtworkStill({ path, token, seed }: ArtworkStillProps) {
  const [image, setImage] = useState<string | null>(null);
  const [missing, setMissing] = useState(!path);

  useEffect(() => {
    setImage(null);
    if (!path) {
      setMissing(true);
      return;
    }
    setMissing(false);
    if (!token) return;
    let live = true;
    let url: string | null = null;
    fetchStill(path, token).then(
      (blob) => {
        if (!live) return;
        if (!blob) {
          setMissing(true);
          return;
        }
        url = URL.createObjectURL(blob);
        setImage(url);
      },
      () => live && setMissing(true),
    );
    return () => {
      live = false;
      if (url) URL.revokeObjectURL(url);
    };
  }, [path, token]);

  if (image) return <img src={image} alt="" />;
  if (!path || missing) {
    return (
      <div className="phb">
        <HazePlaceholder seed={seed} />
      </div>
    );
  }
  return null;
}

export function ArtworkThumb({
  artwork,
  token,
  size,
}: {
  artwork: Pick<LibraryArtwork, 'id' | 'imagePath'>;
  token: string | null | undefined;
  size: 'xs' | 'sm' | 'md';
}) {
  return (
    <span className={`art ${size}`}>
      <ArtworkStill path={artwork.imagePath} token={token} seed={artwork.id} />
    </span>
  );
}
