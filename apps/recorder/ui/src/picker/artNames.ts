// The two art-program tests of the window lists: the chip's exact match against the names of the
// programs made for making art, and the looser name pattern that orders and preselects windows.
// They disagree on purpose (a Figma window is ordered first but gets no chip).

const CORE_NAMES: readonly string[] = [
  // painting
  'Adobe Photoshop', 'Krita', 'PaintTool SAI', 'Corel Painter', 'Rebelle', 'ArtRage', 'Autodesk Sketchbook',
  'Paintstorm Studio', 'Adobe Fresco', 'GIMP', 'MyPaint', 'Drawpile', 'Pixelmator Pro', 'Affinity',
  'Affinity Photo', 'ibis Paint X', 'Infinite Painter', 'Concepts',
  // comics
  'Clip Studio Paint', 'MediBang Paint', 'FireAlpaca',
  // vector
  'Affinity Designer', 'Adobe Illustrator', 'Inkscape', 'CorelDRAW', 'Linearity Curve',
  // pixel
  'Aseprite', 'Pixelorama', 'LibreSprite', 'GraphicsGale', 'Pyxel Edit', 'Pro Motion NG', 'Pixaki',
  // 3d
  'Blender', 'ZBrush', 'Autodesk Maya', 'Autodesk 3ds Max', 'Cinema 4D', 'Houdini', '3D-Coat',
  'Adobe Substance 3D Painter', 'Adobe Substance 3D Designer', 'Adobe Substance 3D Modeler',
  'Marmoset Toolbag', 'ArmorPaint', 'DAZ Studio', 'VRoid Studio', 'MagicaVoxel', 'Blockbench',
  'Marvelous Designer', 'Nomad Sculpt',
  // animation
  'Toon Boom Harmony', 'Toon Boom Storyboard Pro', 'TVPaint Animation', 'OpenToonz', 'Moho', 'Pencil2D',
  'Synfig Studio', 'Adobe Animate', 'Live2D Cubism', 'Spine', 'Cavalry', 'FlipaClip',
];

const CORE = new Set(CORE_NAMES.map((name) => name.toLowerCase()));

/** The whole application name, trimmed, equals a program made for making art (any case). */
export function isArtProgramName(app: string): boolean {
  return CORE.has(app.trim().toLowerCase());
}

export const artProgramPattern =
  /photoshop|krita|clip studio|illustrator|procreate|affinity|blender|aseprite|rebelle|painter|sketchbook|medibang|fresco|artrage|paint ?tool|gimp|inkscape|zbrush|substance|tvpaint|toon boom|opentoonz|pixelmator|figma/i;

/** The application name holds an art program's name anywhere, in any case. */
export function matchesArtProgram(app: string): boolean {
  return artProgramPattern.test(app);
}
