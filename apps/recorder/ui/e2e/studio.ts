// The studio that the recording and artwork suites sign into: two artworks of the stand-in's
// account, the windows the executable lists, local takes, and the signed-in page with the fake
// bridge in place of the executable.

import type { Page } from 'playwright-core';
import { control, goto, signIn, USER, type BrowserSuite, type ContextOptions } from './browser';
import type { FakeAnswer } from './fake-bridge';

export const HARBOR = '11111111-1111-4111-8111-111111111111';
export const ORCHARD = '22222222-2222-4222-8222-222222222222';
/** The take every stop of the fake executable answers with. */
export const TAKE = '/home/artist/Videos/Tavrin/harbor/take-1.mp4';

export const win = (id: number, app: string, title: string) => ({ id, app, title, width: 800, height: 600, thumbnail: null });
export const WINDOWS = [win(7, 'xterm', 'bash'), win(8, 'krita', 'harbor.kra'), win(9, 'krita', 'orchard.kra')];

/** A local take of Harbor study, its n-th minute after a fixed morning. */
export const harborTake = (n: number, seconds = 60) => ({
  artworkId: HARBOR,
  path: `/home/artist/Videos/Tavrin/harbor/take-${n}.mp4`,
  recordedAt: Date.UTC(2026, 4, 2, 10, n),
  seconds,
  sealed: true,
  integrity: 'ok',
  aiUse: null,
});

/** The storage entry that remembers a window for Harbor study. */
export const remembered = (app: string, title: string) => ({ 'tavrin-recorder-windows': JSON.stringify({ [HARBOR]: { app, title } }) });

export interface StudioOptions extends ContextOptions {
  /** Installs the browser's fake clock before the page loads. */
  clock?: boolean;
}

/**
 * Opens the page with the fake bridge's answers and local storage and signs in, with no library
 * set up beforehand.
 */
export async function openSignedIn(suite: BrowserSuite, answers: Record<string, FakeAnswer>, stored: Record<string, string> = {}, options: StudioOptions = {}): Promise<Page> {
  const { clock = false, ...context } = options;
  const ctx = await suite.open({ ...context, bridge: { answers } });
  if (clock) await ctx.context.clock.install();
  if (Object.keys(stored).length > 0) {
    await ctx.context.addInitScript((entries) => {
      for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
    }, stored);
  }
  await goto(ctx.page);
  await signIn(ctx.page);
  return ctx.page;
}

/**
 * Signs into the two artworks (Harbor study newest, so shown first) with an executable that lists
 * the windows and starts and stops at once, unless `answers` say otherwise.
 */
export async function studio(suite: BrowserSuite, answers: Record<string, FakeAnswer> = {}, stored: Record<string, string> = {}, options: StudioOptions = {}): Promise<Page> {
  await control('library', {
    email: USER.email,
    artworks: [
      { id: HARBOR, title: 'Harbor study', createdAt: '2026-05-01T10:00:00Z' },
      { id: ORCHARD, title: 'Orchard', createdAt: '2026-03-01T10:00:00Z' },
    ],
  });
  const page = await openSignedIn(
    suite,
    { list_windows: { value: WINDOWS }, start_recording: { value: TAKE }, stop_recording: { value: { path: TAKE, warning: null } }, ...answers },
    stored,
    options,
  );
  await page.waitForSelector('main[data-mode=home]');
  await page.waitForSelector('.tkhead >> text=Harbor study');
  return page;
}
