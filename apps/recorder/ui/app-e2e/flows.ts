// Steps through the page that several tests share.

import type { Session } from './webdriver';

/** The stand-in's first account (test data only). */
export const USER = { email: 'artist@tavrin.test', password: 'tavrin-artist', name: 'Ada Artist' };

/** Signs in on the sign-in screen and waits for the library. */
export async function signIn(session: Session, user: { email: string; password: string } = USER): Promise<void> {
  await session.type(await session.waitFor('#email'), user.email);
  await session.type('#password', user.password);
  await session.click('button[type=submit]');
  await session.waitFor('main.app.player[data-mode=home]', 30_000);
}
