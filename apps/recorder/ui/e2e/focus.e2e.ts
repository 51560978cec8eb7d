// The keyboard's place in the panel is the person's and the reader's: a key pressed as a menu opens,
// or while the window comes back, lands where they meant it, and the focus Stop asks for never pulls
// the focus back from where they moved it.

import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { browserSuite, doubleClickAt, modeOf, setAnswer, SETTLED_MS } from './browser';
import { focusNow, focusOn, press, rest, tabTo } from './keys';
import { harborTake, remembered, studio, TAKE } from './studio';

const suite = browserSuite();
let page: Page;

const RAIL = '.rail .fade-layer.on .rb';
const MORE = 'button[aria-label="More"]';

/** The window gives the keyboard away and gets it back, as when another window was in front. */
const windowComesBack = () =>
  page.evaluate(() => {
    window.dispatchEvent(new Event('blur'));
    window.dispatchEvent(new Event('focus'));
  });

describe('the More menu by keyboard', () => {
  // Each key opens the menu on its item; the next key (the item's own) comes at once.
  const KEYS: [key: string, item: string][] = [
    ['ArrowDown', 'Open on the web'],
    ['End', 'Move to Trash'],
    ['Enter', 'Open on the web'],
    ['ArrowUp', 'Move to Trash'],
  ];

  it('opens on its item 20 times in a row, each key landing while the window comes back', async () => {
    page = await studio(suite);
    await tabTo(page, MORE);
    for (let n = 0; n < 20; n++) {
      const [key, item] = KEYS[n % KEYS.length]!;
      await rest(page);
      await windowComesBack();
      await page.keyboard.press(key);
      // The item has the focus as soon as the key is handled: a key pressed right after goes to it.
      expect(`${n} ${key}: ${await focusNow(page)}`).toBe(`${n} ${key}: button.mi${item === 'Move to Trash' ? ' dng' : ''} "${item}"`);
      await page.keyboard.press('Escape');
      await focusOn(page, MORE);
      // Past the window's refocus: the focus stays on More.
      await page.waitForTimeout(350);
      expect(await focusNow(page)).toBe('button.btn ghost sm "More"');
    }
  });
});

describe('the focus Stop asks for', () => {
  /** Records Harbor study by keyboard with a stop that waits for `release`. */
  async function stopping(answer: 'held' | 'fails'): Promise<() => void> {
    let release = () => {};
    const held = new Promise<void>((resolve) => (release = resolve));
    page = await studio(suite, { stop_recording: answer === 'held' ? { node: '__stop' } : { error: 'The recording could not be stopped.' } }, remembered('krita', 'harbor.kra'));
    await page.context().exposeFunction('__stop', async () => {
      await held;
      return { value: { path: TAKE, warning: null } };
    });
    await tabTo(page, RAIL, 'Record');
    await press(page, 'Enter', RAIL, 'Stop');
    await setAnswer(page, 'list_takes', { value: [harborTake(1)] });
    await rest(page);
    await page.keyboard.press('Enter');
    return release;
  }

  it("is not taken when the save ends after the reader moved the focus", async () => {
    const release = await stopping('held');
    await page.waitForTimeout(300);
    await page.evaluate(() => document.querySelector<HTMLElement>('.lrow[aria-current="page"]')!.focus());
    release();
    await expect.poll(() => modeOf(page)).toBe('stopped');
    await page.waitForTimeout(500);
    await focusOn(page, '.lrow[aria-current="page"]');
  });

  it('is taken when nobody moved on meanwhile', async () => {
    const release = await stopping('held');
    await page.waitForTimeout(300);
    release();
    await focusOn(page, RAIL, 'Sync');
  });

  it('is given up when the stop fails: the focus goes to the control in Stop\'s place at once', async () => {
    await stopping('fails');
    // Well before the longest wait for a choice.
    await focusOn(page, RAIL, 'Resume');
    expect(await modeOf(page)).toBe('takes');
  });
});

// The view tells a reader of its own focus as the window comes forward, and the page's control is
// said only when it takes the focus after that: the page gives it the focus anew once its own moves
// (the rail's swap, the stopped clip's decision) have settled, whatever order they come in.
describe('the window coming forward as Control+Alt+R changes the panel', () => {
  it.each([
    ['a start, the panel kept in front', { 'tavrin-recorder-minimize-on-record': 'off' }, false, 'recording'],
    ['a stop, the panel hidden while it recorded', {}, true, 'stopped'],
  ])('leaves the focused control told last after %s', async (_name, stored, recordFirst, mode) => {
    page = await studio(suite, { list_takes: { value: [harborTake(1)] } }, { ...remembered('krita', 'harbor.kra'), ...stored });
    await tabTo(page, '.rail .rb.big');
    if (recordFirst) await press(page, 'Enter', RAIL, 'Stop');
    await rest(page);
    // The shortcut's key grab takes the keyboard from the window and gives it back as the panel
    // changes; each focus change is logged with its time.
    const cameBack = await page.evaluate(() => {
      const log: { at: number; type: string; text: string }[] = [];
      (window as unknown as { __focus: typeof log }).__focus = log;
      for (const type of ['focusin', 'focusout'])
        document.addEventListener(type, (e) => log.push({ at: performance.now(), type, text: (e.target as HTMLElement).textContent ?? '' }), true);
      window.dispatchEvent(new Event('blur'));
      (window as unknown as { __fake: { emit(e: string, p: unknown): void } }).__fake.emit('shortcut', 'record');
      window.dispatchEvent(new Event('focus'));
      return performance.now();
    });
    await expect.poll(() => modeOf(page)).toBe(mode);
    await page.waitForTimeout(1_500);
    const log = await page.evaluate(() => (window as unknown as { __focus: { at: number; type: string; text: string }[] }).__focus);
    const last = log.at(-1)!;
    const focused = await page.evaluate(() => document.activeElement?.textContent ?? '');
    expect(await page.evaluate(() => document.activeElement?.matches('.rail .fade-layer.on .rb'))).toBe(true);
    expect(last, JSON.stringify(log)).toMatchObject({ type: 'focusin', text: focused });
    // Told after the view's own focus (which comes with the window's) and after the page's moves.
    expect(last.at - cameBack, JSON.stringify(log)).toBeGreaterThanOrEqual(290);
    const before = log.filter((e) => e.type === 'focusin').at(-2);
    if (before) expect(last.at - before.at, JSON.stringify(log)).toBeGreaterThanOrEqual(290);
  });
});

describe('a double click on what goes away', () => {
  const TAKES = [harborTake(1, 94), harborTake(2, 611), harborTake(3, 48)];
  const mode = () => modeOf(page);
  /** A take stopped by the pointer and saved at once: the decision shows. */
  const stopped = async () => {
    page = await studio(suite, {}, remembered('krita', 'harbor.kra'));
    await page.click(RAIL);
    await focusOn(page, RAIL, 'Stop');
    await setAnswer(page, 'list_takes', { value: [{ ...harborTake(1, 4), path: TAKE }] });
    await page.click(`${RAIL}:has-text("Stop")`);
    await expect.poll(mode).toBe('stopped');
  };
  // Each case reaches its control and names it; the control goes away on its first press.
  const CASES: [name: string, reach: () => Promise<void>, control: string][] = [
    [
      "Quality's Saver",
      async () => {
        page = await studio(suite, {}, remembered('krita', 'harbor.kra'));
        await page.click('.rail-pop button[aria-haspopup]');
      },
      '.qpop [role=menuitemradio]:has-text("Saver")',
    ],
    [
      "More's Show recordings folder",
      async () => {
        page = await studio(suite);
        await page.click(MORE);
      },
      '.pwrap [role=menuitem]:has-text("Show recordings folder")',
    ],
    [
      "the clip card's Delete",
      async () => {
        page = await studio(suite, { list_takes: { value: TAKES } });
        await page.click('[aria-label="Clip 2 options"]');
        await page.click('.clip-card .mi.dng');
        await setAnswer(page, 'list_takes', { value: [TAKES[0], TAKES[2]] });
      },
      '.clip-card button:text-is("Delete")',
    ],
    [
      'Stop',
      async () => {
        // The take is saved a while after Stop, as a real one is: the second press lands meanwhile.
        page = await studio(suite, { stop_recording: { node: '__stop' } }, remembered('krita', 'harbor.kra'));
        await page.context().exposeFunction('__stop', async () => {
          await new Promise((resolve) => setTimeout(resolve, 300));
          return { value: { path: TAKE, warning: null } };
        });
        await page.click(RAIL);
        await expect.poll(mode).toBe('recording');
        await setAnswer(page, 'list_takes', { value: [{ ...harborTake(1, 4), path: TAKE }] });
      },
      `${RAIL}:has-text("Stop")`,
    ],
    ['Keep here', stopped, '.rail [aria-label="Keep here"]'],
    ["the stopped clip's Sync", stopped, `${RAIL}.big:has-text("Sync")`],
  ];

  /** Where the keyboard is once everything a press set off has settled. */
  const settledFocus = async () => {
    await page.waitForTimeout(1_500);
    return focusNow(page);
  };

  it.each(CASES)('on %s leaves the keyboard where a single click does', async (_name, reach, control) => {
    const clicked = async (twice: number) => {
      await reach();
      await page.waitForTimeout(SETTLED_MS);
      const box = (await page.locator(control).boundingBox())!;
      const [x, y] = [box.x + box.width / 2, box.y + box.height / 2];
      await page.mouse.move(x, y);
      if (twice) await doubleClickAt(page, x, y, twice);
      else await page.mouse.click(x, y);
      return settledFocus();
    };
    const single = await clicked(0);
    expect(single).not.toBe('the page body');
    for (const gapMs of [50, 90]) expect(`${gapMs} ms: ${await clicked(gapMs)}`).toBe(`${gapMs} ms: ${single}`);
  });
});
