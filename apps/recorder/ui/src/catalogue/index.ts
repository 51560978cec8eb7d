// Which windows belong to art programs. Two independent tests, each used as it stands:
// - `isArtProgramName`: the whole application name is the name of a `core` program of the catalogue
//   (or, on X11, one of that program's window class names); it gives a window the "Art program" chip;
// - `artProgramPattern`: a short pattern found anywhere in the application name; it puts art
//   programs first in the window lists and preselects one.
// They disagree on purpose: Figma is ordered first but gets no chip, Moho gets the chip but no
// precedence, and "Adobe Photoshop 2025" passes only the pattern.

import { creativeApps, type AppRecord } from './apps';

export { creativeApps } from './apps';
export type { AppRecord, Catalogue, Category, NeverSuggestRecord, Tier, WebRecord } from './apps';

/** A catalogue name pattern: case-insensitive, whole text, "*" matching any run of characters. */
function patternMatches(pattern: string, text: string): boolean {
  const parts = pattern.toLowerCase().split('*');
  const escaped = parts.map((part) => part.replace(/[.+?^${}()|[\]\\]/g, '\\$&'));
  return new RegExp(`^${escaped.join('.*')}$`, 's').test(text);
}

function namesOf(record: AppRecord): (name: string) => boolean {
  const name = record.name.toLowerCase();
  const classes = record.linux?.classes ?? [];
  return (candidate) => candidate === name || classes.some((pattern) => patternMatches(pattern, candidate));
}

// Built once with the script: the chip test scans these per window shown.
const coreNames = creativeApps.apps.filter((record) => record.tier === 'core').map(namesOf);

/** Whether a window's application name is a `core` program of the catalogue (trimmed, any case). */
export function isArtProgramName(app: string): boolean {
  const name = app.trim().toLowerCase();
  if (name === '') return false;
  return coreNames.some((matches) => matches(name));
}

/** Art-program names searched anywhere in an application name, in any case. Keeps no state. */
export const artProgramPattern =
  /photoshop|krita|clip studio|illustrator|procreate|affinity|blender|aseprite|rebelle|painter|sketchbook|medibang|fresco|artrage|paint ?tool|gimp|inkscape|zbrush|substance|tvpaint|toon boom|opentoonz|pixelmator|figma/i;

/** Whether the pattern finds an art-program name in a window's application name. */
export function looksLikeArtProgram(app: string): boolean {
  return artProgramPattern.test(app);
}
