// Steps through the page that several tests share.

import { poll, type Session } from './webdriver';

/** The stand-in's first account (test data only). */
export const USER = { email: 'artist@tavrin.test', password: 'tavrin-artist', name: 'Ada Artist' };

/** Signs in on the sign-in screen and waits for the library. */
export async function signIn(session: Session, user: { email: string; password: string } = USER): Promise<void> {
  await session.type(await session.waitFor('#email'), user.email);
  await session.type('#password', user.password);
  await session.click('button[type=submit]');
  await session.waitFor('main.app.player[data-mode=home]', 30_000);
}

/** Creates an artwork from the library's New artwork dialog and waits for its page. */
export async function createArtwork(session: Session, title: string): Promise<void> {
  await session.click('.lib-head button');
  await session.type(await session.waitFor('dialog[aria-label="New artwork"] input[aria-label="Title"]'), title);
  await session.click(await session.waitForText('dialog[aria-label="New artwork"] button', 'Create'));
  await session.waitGone('dialog[aria-label="New artwork"]', 30_000);
  await session.waitForText('.tkhead h1', title, 30_000);
}

/**
 * Clicks the element `css` selects (the first whose text holds `text`, when given) once it takes
 * clicks: the rail's controls fade in and out, and the stopped clip's decision is not available
 * (aria-disabled) for a moment after it shows.
 */
export async function press(session: Session, css: string, text?: string): Promise<void> {
  await poll(`"${css}"${text === undefined ? '' : ` with "${text}"`} to take a click`, 30_000, async () => {
    const element = text === undefined ? await session.find(css) : await session.waitForText(css, text, 1_000);
    if ((await session.attribute(element, 'aria-disabled')) === 'true') return undefined;
    await session.click(element);
    return true;
  });
}

/**
 * On an artwork page without a window yet: Record opens the window picker (`whilePicking` runs
 * while it is open), the window titled `title` is chosen and started; waits for the rail's Pause.
 * Answers the clock time just before Start was clicked, which bounds the take's length.
 */
export async function recordWindow(session: Session, title: string, whilePicking?: () => Promise<void>): Promise<number> {
  const picker = 'dialog[aria-label="Choose a window"]';
  await session.click(await session.waitForText('.rail button.rb.big', 'Record', 30_000));
  await session.click(await session.waitFor(`${picker} .wopt[aria-label$=", ${title}"]`, 30_000));
  if (whilePicking) await whilePicking();
  const start = await session.waitForText(`${picker} button.rec`, 'Start recording', 30_000);
  await poll('"Start recording" to be enabled', 30_000, async () => ((await session.enabled(start)) ? true : undefined));
  const started = Date.now();
  await session.click(start);
  await session.waitGone(picker, 30_000);
  await session.waitForText('.rail button.rb', 'Pause', 30_000);
  return started;
}

/**
 * Opens the chooser window for an artwork titled `title` through the page's bridge and waits for
 * its window handle; answers the main window's handle and the chooser's.
 */
export async function openChooser(session: Session, title: string): Promise<{ main: string; chooser: string }> {
  const main = await session.windowHandle();
  await session.execute(
    `await window.__TAVRIN__.invoke('open_chooser', { artworkId: 'a', title: ${JSON.stringify(title)}, rememberedApp: null, rememberedTitle: null, select: true })`,
  );
  const handles = await poll('the chooser window', 15_000, async () => {
    const all = await session.windowHandles();
    return all.length === 2 ? all : undefined;
  });
  return { main, chooser: handles.find((h) => h !== main)! };
}
