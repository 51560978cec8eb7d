// The sample data the chooser shows in a plain browser with `?preview=pick`.

import type { CaptureWindow, ChooserSession } from '../bridge';

export const PREVIEW_SESSION: ChooserSession = {
  artworkId: '6f1c2a4e-1d2b-4c3a-9e8f-0a1b2c3d4e5f',
  title: 'Harbor study',
  rememberedApp: 'Clip Studio Paint',
  rememberedTitle: 'harbor-study.clip',
  select: false,
};

const sample = (id: number, app: string, title: string): CaptureWindow => ({ id, app, title, width: 1600, height: 1000, thumbnail: null });

export const PREVIEW_WINDOWS: readonly CaptureWindow[] = [
  sample(1, 'Clip Studio Paint', 'harbor-study.clip'),
  sample(2, 'krita', 'orchard.kra'),
  sample(3, 'Gimp-2.10', 'textures.xcf'),
  sample(4, 'org.inkscape.Inkscape', 'lettering.svg'),
  sample(5, 'Chromium', 'Reference board'),
  sample(6, 'xterm', ''),
];
