// The panel getting the keyboard back, as a screen reader is told over AT-SPI by the real web view:
// every object that takes the focus on the way has a name (the view itself is named as its
// window), and the focus ends on the control that had it, the sign-in screen's Email field.

import { describe, expect, it } from 'vitest';
import { Desktop, desktopUnavailable } from './desktop';

const why = desktopUnavailable();
if (why) console.warn(`app-e2e: refocus skipped: ${why}`);

describe.skipIf(why !== null)('the panel given the keyboard back', () => {
  it('tells a reader only named objects, ending on the control that had the focus', { timeout: 180_000 }, async () => {
    const desk = await Desktop.start({ windowTitle: 'Canvas' });
    try {
      await desk.waitFor('entry', 'Email');
      const ears = await desk.listen();
      for (let round = 0; round < 2; round++) {
        await desk.step('giving the keyboard to another window', () => desk.focusWindow('Canvas'));
        await desk.idle(1_000);
        const from = ears.told.length;
        await desk.step('showing the panel again by a second launch', () => desk.launchAgain());
        const focused = () => ears.since(from).filter((e) => e.type === 'object:state-changed:focused' && e.detail1 === 1);
        await desk.until('the focus on the Email field', 30_000, async () => (focused().at(-1)?.name === 'Email' ? true : undefined));
        await desk.idle(1_000);
        const told = focused().map((e) => `${e.role} "${e.name}"`);
        expect(told.at(-1)).toBe('entry "Email"');
        expect(told.filter((e) => e.endsWith('""'))).toEqual([]);
      }
    } finally {
      await desk.close();
    }
  });
});
