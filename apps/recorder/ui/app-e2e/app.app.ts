// The real application, driven through WebKitWebDriver: its page in its own WebKitGTK view, its
// commands, the stand-in services it was built for and its status item on the session bus.

import { spawn } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { beforeAll, describe, expect, it } from 'vitest';
import { openChooser, signIn, USER } from './flows';
import { appSuite, executable, startStage } from './app';
import { clickTray, trayMenu } from './tray';
import { poll } from './webdriver';

const suite = appSuite();

beforeAll(() => {
  process.env.TZ = 'UTC';
});

describe.skipIf(suite.why !== null)('the application under WebDriver', () => {
  it('names itself on the session and hands over its main window with the page', async () => {
    const app = await suite.start();
    const { session } = app;
    expect(session.capabilities.browserName).toBe('Tavrin');
    // The driver leaves out a zero micro version.
    expect(session.capabilities.browserVersion).toMatch(/^0\.1(\.0)?$/);
    expect(await session.windowHandles()).toHaveLength(1);
    expect(await session.url()).toMatch(/^tavrin:\/\/localhost\//);
    await session.waitForText('h1, h2', 'Welcome back');
    // The page's bridge answers from inside the driven view: this is the application, not a browser.
    expect(await session.execute('return window.__TAVRIN__.window.label')).toBe('main');
  });

  it('signs in on the stand-in and creates an artwork that the service keeps', async () => {
    const app = await suite.start();
    const { session } = app;
    await signIn(session);
    await session.waitForText('.acct b', USER.name);

    await session.click('.lib-head button');
    const title = await session.waitFor('dialog[aria-label="New artwork"] input[aria-label="Title"]');
    await session.type(title, 'Dusk study');
    await session.click(await session.waitForText('dialog[aria-label="New artwork"] button', 'Create'));
    await session.waitGone('dialog[aria-label="New artwork"]');
    expect(await session.text(await session.waitForText('.tkhead h1', 'Dusk study'))).toBe('Dusk study');
    expect(await session.text('.lrow.on b')).toBe('Dusk study');

    // The service holds it: a page loaded afresh lists it again.
    await session.execute('location.reload()');
    await session.waitForText('.lrow b', 'Dusk study');
  });

  it('cuts a right-to-left title in the library at its end and gives it whole as the row\'s tooltip', async () => {
    const app = await suite.start();
    const { session, standin } = app;
    const title = 'נמל עם שחר וסירות הדייגים שנכנסות מבעד לערפל של הבוקר המוקדם מאוד';
    await fetch(`${standin.siteUrl}/__standin/library`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ email: USER.email, artworks: [{ title }] }),
    });
    await signIn(session);
    await session.waitFor('.lrow b', 30_000);
    // The row's pointer entering, as React hears it, and what the row shows then.
    const shown = await session.execute<{ tip: string | null; direction: string; inside: boolean }>(
      `const row = document.querySelector('.lrow');
       row.dispatchEvent(new MouseEvent('mouseover', { bubbles: true, relatedTarget: document.body }));
       const b = row.querySelector('b');
       const range = document.createRange();
       range.setStart(b.firstChild, 0);
       range.setEnd(b.firstChild, 1);
       const letter = range.getBoundingClientRect();
       const box = b.getBoundingClientRect();
       return { tip: row.getAttribute('title'), direction: getComputedStyle(b).direction, inside: letter.left >= box.left - 0.5 && letter.right <= box.right + 0.5 };`,
    );
    expect(shown).toEqual({ tip: title, direction: 'rtl', inside: true });
  });

  it('exports the status menu on the bus; its clicks show the panel, reach the page and quit', async () => {
    const app = await suite.start();
    const { session, env } = app;
    await signIn(session);

    const entries = await trayMenu(env);
    expect(entries.map((e) => (e.separator ? '-' : `${'  '.repeat(e.depth)}${e.label}`))).toEqual([
      'Open Tavrin', '-', 'Record', '  New artwork…', '-', 'Manage library', '-', 'Quit Tavrin',
    ]);

    // "Open Tavrin" brings back the hidden panel.
    const visible = () => session.execute<boolean>('return await window.__TAVRIN__.window.isVisible()');
    await session.execute("await window.__TAVRIN__.invoke('hide_window')");
    expect(await visible()).toBe(false);
    await clickTray(env, 'Open Tavrin');
    await poll('the panel to show', 10_000, async () => ((await visible()) ? true : undefined));

    // Entries that the page handles arrive there as "tray-action" events.
    await session.execute(
      "window.__trayActions = []; await window.__TAVRIN__.listen('tray-action', (id) => window.__trayActions.push(id));",
    );
    await clickTray(env, 'Manage library');
    await clickTray(env, 'New artwork…');
    await poll('two tray actions', 10_000, async () => {
      const got = await session.execute<string[]>('return window.__trayActions');
      return got.length === 2 ? got : undefined;
    }).then((got) => expect(got).toEqual(['web', 'new']));
    // "Manage library" opens the web service's library in the browser.
    await poll('the library to open', 10_000, async () => (app.opened().length ? app.opened() : undefined)).then((got) =>
      expect(got).toEqual([expect.stringMatching(/^http:\/\/127\.0\.0\.1:\d+\//)]),
    );

    // "Quit Tavrin" ends the application: the session loses its window.
    await clickTray(env, 'Quit Tavrin');
    await poll('the application to end', 15_000, async () =>
      (await session.windowHandles().then(
        (handles) => handles.length === 0,
        () => true,
      ))
        ? true
        : undefined,
    );
  });

  it('carries out a status menu entry clicked before its page has loaded, once the page is there', { timeout: 120_000 }, async () => {
    // The executable as a person starts it, its page held back: its web process stopped as soon as
    // it exists, before the page's script has run.
    const stage = await startStage();
    try {
      const { env } = stage;
      const app = spawn(executable(), [], { env, cwd: stage.home, stdio: 'ignore' });
      const gone = new Promise<void>((resolve) => app.once('exit', () => resolve()));
      stage.defer(async () => {
        app.kill('SIGTERM');
        await gone;
      });
      const webProcess = await poll('the page\'s web process', 15_000, async () => {
        for (const entry of readdirSync('/proc')) {
          if (!/^\d+$/.test(entry)) continue;
          try {
            const stat = readFileSync(`/proc/${entry}/stat`, 'utf8').trim();
            const [, name, rest] = /^\d+ \((.*)\) (.*)$/.exec(stat)!;
            if (name!.startsWith('WebKitWebProces') && Number(rest!.split(' ')[1]) === app.pid) return Number(entry);
          } catch {
            // gone meanwhile
          }
        }
        return undefined;
      });
      process.kill(webProcess, 'SIGSTOP');
      stage.defer(() => void process.kill(webProcess, 'SIGCONT'));

      // The first menu is there without the page; "Manage library" belongs to the page.
      await clickTray(env, 'Manage library');
      await new Promise((resolve) => setTimeout(resolve, 1_000));
      expect(stage.opened()).toEqual([]);
      process.kill(webProcess, 'SIGCONT');
      await poll('the library to open', 30_000, async () => (stage.opened().length ? stage.opened() : undefined)).then((got) =>
        expect(got).toEqual([expect.stringMatching(/^http:\/\/127\.0\.0\.1:\d+\/library$/)]),
      );
    } finally {
      await stage.close();
    }
  });

  it('reaches the chooser window as a second window handle', async () => {
    const app = await suite.start();
    const { session } = app;
    const { main, chooser } = await openChooser(session, 'Study');
    await session.switchToWindow(chooser);
    expect(await session.execute('return window.__TAVRIN__.window.label')).toBe('chooser');
    // The chooser's page calls only what it needs: signing and sending are unknown to it.
    const ask = (cmd: string) =>
      session.execute(`return await window.__TAVRIN__.invoke(${JSON.stringify(cmd)}).then(() => 'answered', (e) => e)`);
    expect(await ask('chooser_session')).toBe('answered');
    expect(await ask('sign_message')).toBe('Command sign_message not found');
    expect(await ask('upload_process')).toBe('Command upload_process not found');
    await session.switchToWindow(main);
    expect(await session.execute('return window.__TAVRIN__.window.label')).toBe('main');
    expect(await ask('sign_message')).not.toBe('Command sign_message not found');
  });
});
