// The main panel's modes. `boot`, `signed-out` and `permission` are full-window screens; the others
// are the shell modes, in which the panel's main element also carries the class `player`.

export type Mode =
  | { name: 'boot' }
  | { name: 'signed-out' }
  | { name: 'permission' }
  | { name: 'home' }
  | { name: 'recording' }
  | { name: 'takes'; artworkId: string; title: string }
  | { name: 'stopped'; artworkId: string; title: string; take: number; seconds: number; path: string }
  | { name: 'settings' };

export type ModeName = Mode['name'];

const SHELL_MODES: ReadonlySet<ModeName> = new Set(['home', 'recording', 'takes', 'stopped', 'settings']);

export function isShellMode(mode: Mode): boolean {
  return SHELL_MODES.has(mode.name);
}
