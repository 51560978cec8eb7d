// The creative-apps catalogue: the programs the recorder suggests recording. The page reads only the
// `name` and `tier` of the app records; the rest is maintenance data carried for the rows whose
// platform identifiers are known.

export type Tier = 'core' | 'adjacent';

export type Category = 'painting' | 'comics' | 'vector' | 'pixel' | '3d' | 'animation' | 'photo' | 'design' | 'game';

export type Verification = 'installed' | 'published' | 'unverified';

export interface AppRecord {
  id: string;
  name: string;
  category: Category;
  tier: Tier;
  macos?: { bundleIds: readonly string[]; names: readonly string[] };
  windows?: { exes: readonly string[] };
  /** X window class names (patterns as above) of programs whose class differs from `name`. */
  linux?: { classes: readonly string[] };
  android?: { packages: readonly string[] };
  verified?: { macos?: Verification; windows?: Verification; android?: Verification; linux?: Verification };
  note?: string;
}

export interface NeverSuggestRecord {
  id: string;
  name: string;
  reason: string;
}

export interface WebRecord {
  id: string;
  name: string;
  hosts: readonly string[];
  tier?: 'adjacent';
}

export interface Catalogue {
  version: number;
  updated: string;
  description: string;
  tiers: Record<Tier, string>;
  categories: readonly Category[];
  apps: readonly AppRecord[];
  neverSuggest: readonly NeverSuggestRecord[];
  web: readonly WebRecord[];
}

/** A row without platform data: the page needs only these four fields. */
function app(id: string, name: string, category: Category, tier: Tier): AppRecord {
  return { id, name, category, tier };
}

const core = (category: Category, rows: readonly (readonly [string, string])[]) =>
  rows.map(([id, name]) => app(id, name, category, 'core'));
const adjacent = (category: Category, rows: readonly (readonly [string, string])[]) =>
  rows.map(([id, name]) => app(id, name, category, 'adjacent'));

const PHOTOSHOP: AppRecord = {
  id: 'photoshop',
  name: 'Adobe Photoshop',
  category: 'painting',
  tier: 'core',
  macos: { bundleIds: ['com.adobe.Photoshop'], names: ['Adobe Photoshop*'] },
  windows: { exes: ['Photoshop.exe'] },
  verified: { macos: 'published', windows: 'unverified' },
};

const KRITA: AppRecord = {
  id: 'krita',
  name: 'Krita',
  category: 'painting',
  tier: 'core',
  macos: { bundleIds: ['org.krita', 'org.kde.krita'], names: ['Krita'] },
  windows: { exes: ['krita.exe'] },
  verified: { macos: 'installed', windows: 'published' },
  note: 'org.krita is the id on a local install. Homebrew and Fleet list org.kde.krita for other builds.',
};

const SAI: AppRecord = {
  id: 'painttool-sai',
  name: 'PaintTool SAI',
  category: 'painting',
  tier: 'core',
  windows: { exes: ['sai.exe', 'sai2.exe'] },
  verified: { windows: 'unverified' },
  note: 'Windows only.',
};

const GIMP: AppRecord = {
  id: 'gimp',
  name: 'GIMP',
  category: 'painting',
  tier: 'core',
  macos: { bundleIds: ['org.gimp.gimp*'], names: ['GIMP*'] },
  windows: { exes: ['gimp-*.exe'] },
  // GIMP 2.10 names its windows' class after its version.
  linux: { classes: ['gimp-*'] },
  verified: { macos: 'published', windows: 'published' },
  note: 'The version is in the bundle id and the exe name, so both use a wildcard.',
};

const INKSCAPE: AppRecord = {
  ...app('inkscape', 'Inkscape', 'vector', 'core'),
  // Inkscape 1.x names its windows' class by its application id.
  linux: { classes: ['org.inkscape.Inkscape'] },
};

const CLIP_STUDIO: AppRecord = {
  id: 'clip-studio-paint',
  name: 'Clip Studio Paint',
  category: 'comics',
  tier: 'core',
  macos: { bundleIds: ['jp.co.celsys.CLIPSTUDIOPAINT'], names: ['CLIP STUDIO PAINT'] },
  windows: { exes: ['CLIPStudioPaint.exe'] },
  verified: { macos: 'published', windows: 'unverified' },
  note: 'The CLIP STUDIO launcher is a separate app and does not match.',
};

const FIGMA: AppRecord = {
  id: 'figma',
  name: 'Figma',
  category: 'design',
  tier: 'adjacent',
  macos: { bundleIds: ['com.figma.Desktop'], names: ['Figma'] },
  windows: { exes: ['Figma.exe'] },
  verified: { macos: 'published', windows: 'published' },
  note: 'Interface design is not the target. Off unless the person turns on adjacent apps.',
};

const APPS: readonly AppRecord[] = [
  PHOTOSHOP,
  KRITA,
  SAI,
  ...core('painting', [
    ['corel-painter', 'Corel Painter'],
    ['rebelle', 'Rebelle'],
    ['artrage', 'ArtRage'],
    ['autodesk-sketchbook', 'Autodesk Sketchbook'],
    ['paintstorm-studio', 'Paintstorm Studio'],
    ['adobe-fresco', 'Adobe Fresco'],
  ]),
  GIMP,
  ...core('painting', [
    ['mypaint', 'MyPaint'],
    ['drawpile', 'Drawpile'],
    ['pixelmator-pro', 'Pixelmator Pro'],
    ['affinity', 'Affinity'],
    ['affinity-photo', 'Affinity Photo'],
    ['ibis-paint-x', 'ibis Paint X'],
    ['infinite-painter', 'Infinite Painter'],
    ['concepts', 'Concepts'],
  ]),
  CLIP_STUDIO,
  ...core('comics', [
    ['medibang-paint', 'MediBang Paint'],
    ['firealpaca', 'FireAlpaca'],
  ]),
  ...core('vector', [
    ['affinity-designer', 'Affinity Designer'],
    ['adobe-illustrator', 'Adobe Illustrator'],
  ]),
  INKSCAPE,
  ...core('vector', [
    ['coreldraw', 'CorelDRAW'],
    ['linearity-curve', 'Linearity Curve'],
  ]),
  ...core('pixel', [
    ['aseprite', 'Aseprite'],
    ['pixelorama', 'Pixelorama'],
    ['libresprite', 'LibreSprite'],
    ['graphicsgale', 'GraphicsGale'],
    ['pyxel-edit', 'Pyxel Edit'],
    ['pro-motion-ng', 'Pro Motion NG'],
    ['pixaki', 'Pixaki'],
  ]),
  ...core('3d', [
    ['blender', 'Blender'],
    ['zbrush', 'ZBrush'],
    ['autodesk-maya', 'Autodesk Maya'],
    ['autodesk-3ds-max', 'Autodesk 3ds Max'],
    ['cinema-4d', 'Cinema 4D'],
    ['houdini', 'Houdini'],
    ['3d-coat', '3D-Coat'],
    ['substance-3d-painter', 'Adobe Substance 3D Painter'],
    ['substance-3d-designer', 'Adobe Substance 3D Designer'],
    ['substance-3d-modeler', 'Adobe Substance 3D Modeler'],
    ['marmoset-toolbag', 'Marmoset Toolbag'],
    ['armorpaint', 'ArmorPaint'],
    ['daz-studio', 'DAZ Studio'],
    ['vroid-studio', 'VRoid Studio'],
    ['magicavoxel', 'MagicaVoxel'],
    ['blockbench', 'Blockbench'],
    ['marvelous-designer', 'Marvelous Designer'],
    ['nomad-sculpt', 'Nomad Sculpt'],
  ]),
  ...core('animation', [
    ['toon-boom-harmony', 'Toon Boom Harmony'],
    ['toon-boom-storyboard-pro', 'Toon Boom Storyboard Pro'],
    ['tvpaint-animation', 'TVPaint Animation'],
    ['opentoonz', 'OpenToonz'],
    ['moho', 'Moho'],
    ['pencil2d', 'Pencil2D'],
    ['synfig-studio', 'Synfig Studio'],
    ['adobe-animate', 'Adobe Animate'],
    ['live2d-cubism', 'Live2D Cubism'],
    ['spine', 'Spine'],
    ['cavalry', 'Cavalry'],
    ['flipaclip', 'FlipaClip'],
  ]),
  ...adjacent('painting', [
    ['acorn', 'Acorn'],
    ['paint-net', 'Paint.NET'],
    ['pinta', 'Pinta'],
    ['photoshop-elements', 'Adobe Photoshop Elements'],
  ]),
  ...adjacent('vector', [
    ['boxy-svg', 'Boxy SVG'],
    ['drawbot', 'DrawBot'],
  ]),
  ...adjacent('3d', [
    ['autodesk-mudbox', 'Autodesk Mudbox'],
    ['substance-3d-sampler', 'Adobe Substance 3D Sampler'],
    ['material-maker', 'Material Maker'],
    ['poser', 'Poser'],
    ['rhino', 'Rhino'],
    ['sketchup', 'SketchUp'],
    ['keyshot', 'KeyShot'],
  ]),
  ...adjacent('animation', [
    ['rive', 'Rive'],
    ['dragonframe', 'Dragonframe'],
    ['adobe-after-effects', 'Adobe After Effects'],
    ['adobe-premiere-pro', 'Adobe Premiere Pro'],
    ['davinci-resolve', 'DaVinci Resolve'],
  ]),
  ...adjacent('photo', [
    ['adobe-lightroom', 'Adobe Lightroom'],
    ['capture-one', 'Capture One'],
    ['darktable', 'darktable'],
    ['rawtherapee', 'RawTherapee'],
    ['dxo-photolab', 'DxO PhotoLab'],
  ]),
  ...adjacent('design', [
    ['affinity-publisher', 'Affinity Publisher'],
    ['adobe-indesign', 'Adobe InDesign'],
    ['scribus', 'Scribus'],
    ['sketch', 'Sketch'],
  ]),
  FIGMA,
  ...adjacent('design', [
    ['lunacy', 'Lunacy'],
    ['canva', 'Canva'],
  ]),
  ...adjacent('game', [
    ['tiled', 'Tiled'],
    ['unreal-editor', 'Unreal Editor'],
    ['unity', 'Unity'],
    ['godot-engine', 'Godot Engine'],
  ]),
];

const IMAGE_GENERATOR = 'image generator';

export const creativeApps: Catalogue = {
  version: 1,
  updated: '2026-10-02',
  description:
    'Programs the recorder suggests recording. Match is case-insensitive and exact; a * matches any run of characters. Verification: installed = read from a local install by scripts/creative-apps, published = from a vendor Info.plist or a maintained catalog (Fleet, Scoop, Homebrew), unverified = from memory or vendor docs, matched by name until confirmed.',
  tiers: {
    core: 'Made for making art. Suggested by default.',
    adjacent:
      'Often used for art, often not (interface design, video, game engines, photo). Suggested only when the person turns them on.',
  },
  categories: ['painting', 'comics', 'vector', 'pixel', '3d', 'animation', 'photo', 'design', 'game'],
  apps: APPS,
  neverSuggest: [
    { id: 'diffusionbee', name: 'DiffusionBee', reason: IMAGE_GENERATOR },
    { id: 'comfyui', name: 'ComfyUI', reason: IMAGE_GENERATOR },
    { id: 'draw-things', name: 'Draw Things', reason: IMAGE_GENERATOR },
    { id: 'invokeai', name: 'InvokeAI', reason: IMAGE_GENERATOR },
    { id: 'topaz-gigapixel-ai', name: 'Topaz Gigapixel AI', reason: 'AI upscaler' },
    { id: 'topaz-photo-ai', name: 'Topaz Photo AI', reason: 'AI photo editor' },
    { id: 'wacom-center', name: 'Wacom Center', reason: 'tablet driver, not an art program' },
  ],
  web: [
    { id: 'photopea', name: 'Photopea', hosts: ['www.photopea.com'] },
    { id: 'figma-web', name: 'Figma', hosts: ['www.figma.com'], tier: 'adjacent' },
    { id: 'penpot', name: 'Penpot', hosts: ['design.penpot.app'], tier: 'adjacent' },
    { id: 'photoshop-web', name: 'Photoshop on the web', hosts: ['photoshop.adobe.com'] },
    { id: 'pixilart', name: 'Pixilart', hosts: ['www.pixilart.com'] },
    { id: 'piskel', name: 'Piskel', hosts: ['www.piskelapp.com'] },
    { id: 'kleki', name: 'Kleki', hosts: ['kleki.com'] },
    { id: 'magma', name: 'Magma', hosts: ['magma.com'] },
    { id: 'sculptgl', name: 'SculptGL', hosts: ['stephaneginier.com'] },
    { id: 'vectr', name: 'Vectr', hosts: ['vectr.com'] },
  ],
};
