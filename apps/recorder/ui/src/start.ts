// How the page starts: the root attributes, the glass question and the choice of surface.

import { currentWindow, executable, hasBridge, requestDarkTheme } from './bridge';

/** "mac" when the platform text (else the user agent) names a Mac, in any case; else "win". */
export function osName(platform: string, userAgent: string): 'mac' | 'win' {
  const text = platform !== '' ? platform : userAgent;
  return /mac/i.test(text) ? 'mac' : 'win';
}

export type Surface = { kind: 'panel' } | { kind: 'chooser'; preview: boolean };

export interface SurfaceChoice {
  surface: Surface;
  /** Classes for the body element. */
  bodyClasses: string[];
  /** `data-glass` forced by a preview, else null (the executable is asked). */
  glass: 'on' | null;
}

/**
 * The surface for a `preview` parameter (null when absent) and the window label (null without the
 * bridge). A preview value becomes part of a class name, so white space in it is dropped instead of
 * failing the start.
 */
export function chooseSurface(preview: string | null, label: string | null): SurfaceChoice {
  if (preview !== null && preview !== '') {
    const bodyClasses = ['preview', `preview-${preview.replace(/\s+/g, '')}`];
    if (preview === 'pick') return { surface: { kind: 'chooser', preview: true }, bodyClasses, glass: 'on' };
    return { surface: { kind: 'panel' }, bodyClasses, glass: 'on' };
  }
  if (label === 'chooser') return { surface: { kind: 'chooser', preview: false }, bodyClasses: ['surface-chooser'], glass: null };
  return { surface: { kind: 'panel' }, bodyClasses: [], glass: null };
}

/**
 * Sets up the document and decides the surface. Rejects when the window module cannot be loaded
 * inside the application: the page then renders nothing.
 */
export async function startPage(doc: Document = document): Promise<Surface> {
  const root = doc.documentElement;
  root.setAttribute('data-theme', 'dark');
  root.setAttribute('data-theme-choice', 'dark');
  requestDarkTheme();
  root.setAttribute('data-os', osName(navigator.platform ?? '', navigator.userAgent ?? ''));

  const preview = new URLSearchParams(window.location.search).get('preview');
  const bridge = hasBridge();
  if ((preview === null || preview === '') && bridge) {
    currentWindow()
      .then((win) => executable.glass_active({ label: win.label }))
      .then(
        (on) => root.setAttribute('data-glass', on === true ? 'on' : 'off'),
        () => root.setAttribute('data-glass', 'off'),
      );
  }

  const previewing = preview !== null && preview !== '';
  const label = bridge && !previewing ? (await currentWindow()).label : null;
  const choice = chooseSurface(preview, label);
  for (const name of choice.bodyClasses) doc.body.classList.add(name);
  if (choice.glass) root.setAttribute('data-glass', choice.glass);
  return choice.surface;
}
