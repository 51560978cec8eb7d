// A clip's video in the artwork page while a local program holds every slot of the asset service
// with answers it never reads: paused by the page for longer than the service keeps such an
// answer, or scrolled out of the clip strip, it plays on when the person comes back to it; and when
// the person comes back to the artwork from another, its new video asks the service again and
// plays, because answers that make no progress give their slots up.

import { execFile } from 'node:child_process';
import { copyFileSync, mkdirSync } from 'node:fs';
import { connect, type Socket } from 'node:net';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { describe, expect, it } from 'vitest';
import { appSuite } from './app';
import { signIn, USER } from './flows';
import { playVideo } from './takes';
import { poll, type Session } from './webdriver';

const run = promisify(execFile);
const suite = appSuite();

const rest = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/** An H.264 clip made by ffmpeg: `seconds` long, `size` pixels, every frame a key frame. */
async function makeClip(file: string, seconds: number, size: string): Promise<void> {
  await run('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', `testsrc2=size=${size}:rate=15`, '-t', String(seconds),
    '-c:v', 'libx264', '-preset', 'ultrafast', '-g', '1', '-pix_fmt', 'yuv420p', file]);
}

/**
 * A local program that asks the service at `url` for its file over `count` connections and reads
 * none of the answers, opening a new connection whenever the service ends one (a write finds out).
 */
class Holders {
  private readonly sockets = new Set<Socket>();
  private readonly probe: ReturnType<typeof setInterval>;
  private stopped = false;
  /** How many of its connections the service has ended. */
  ended = 0;

  constructor(
    private readonly url: URL,
    count: number,
  ) {
    for (let i = 0; i < count; i++) this.open();
    this.probe = setInterval(() => {
      for (const socket of this.sockets) socket.write('\r\n');
    }, 100);
  }

  private open(): void {
    if (this.stopped) return;
    const socket = connect({ host: '127.0.0.1', port: Number(this.url.port) }, () => {
      socket.write(`GET ${this.url.pathname} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n`);
    });
    socket.pause();
    this.sockets.add(socket);
    socket.on('error', () => {});
    socket.on('close', () => {
      this.sockets.delete(socket);
      if (this.stopped) return;
      this.ended++;
      this.open();
    });
  }

  stop(): void {
    this.stopped = true;
    clearInterval(this.probe);
    for (const socket of this.sockets) socket.destroy();
  }
}

/** The playback position of the video that `css` selects. */
async function position(session: Session, css: string): Promise<number> {
  return session.execute<number>('return document.querySelector(arguments[0]).currentTime;', css);
}

/** What the video element says of itself, for a failure's message. */
async function videoState(session: Session, css: string): Promise<string> {
  return session
    .execute<string>(
      `const v = document.querySelector(arguments[0]);
       return v ? JSON.stringify({ readyState: v.readyState, networkState: v.networkState, error: v.error && v.error.code,
         paused: v.paused, currentTime: v.currentTime, buffered: v.buffered.length ? v.buffered.end(v.buffered.length - 1) : 0 }) : 'no video';`,
      css,
    )
    .catch((error: unknown) => `unreadable (${String(error)})`);
}

/**
 * Plays the video and waits until it has moved past `from`; gives where it got to. Each try is
 * bounded, so a video that never becomes playable fails the step with the element's state.
 */
async function playsOnFrom(session: Session, css: string, from: number): Promise<number> {
  try {
    return await poll(`the video to play on from ${from}s`, 30_000, async () => {
      const { after } = await Promise.race([
        playVideo(session, css, 1_000),
        rest(10_000).then(() => Promise.reject(new Error('no playback within 10 s'))),
      ]);
      return after > from ? after : undefined;
    });
  } catch (error) {
    throw new Error(`${String(error)}; the video: ${await videoState(session, css)}`);
  }
}

describe.skipIf(suite.why !== null)('clips in the artwork page', () => {
  it('play on after a pause, a scroll away and a visit elsewhere while a local program holds the asset service', { timeout: 240_000 }, async () => {
    // A videos folder whose name holds a percent sign and a space: its takes play as themselves.
    const app = await suite.start({ videos: 'Videos 100%' });
    const { session, standin } = app;
    const seeded = await fetch(`${standin.siteUrl}/__standin/library`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ email: USER.email, artworks: [{ title: 'Harbour at dusk' }, { title: 'Orchard' }] }),
    });
    const artworkId = ((await seeded.json()) as { artworks: { id: string; title: string }[] }).artworks.find(
      (a) => a.title === 'Harbour at dusk',
    )!.id;

    // A long take (tens of MB) as the artwork's first clip, then enough short ones for the clip
    // strip to scroll.
    const folder = join(app.recordings, artworkId);
    mkdirSync(folder, { recursive: true });
    const first = Date.now() - 3_600_000;
    await makeClip(join(folder, `${first}.mp4`), 60, '1280x720');
    const short = join(folder, `${first + 1_000}.mp4`);
    await makeClip(short, 1, '320x240');
    for (let i = 2; i < 16; i++) copyFileSync(short, join(folder, `${first + i * 1_000}.mp4`));

    await signIn(session);
    const openArtwork = async (title: string) => {
      await session.click(await session.waitForText('.lrow', title, 30_000));
      await session.waitForText('.tkhead h1', title, 30_000);
    };
    await openArtwork('Harbour at dusk');
    const film = `.tmc[role=group] video.film[src$="/${first}.mp4"]`;
    await session.waitFor(film, 30_000);
    const played = await playsOnFrom(session, film, 0);
    await session.execute('document.querySelector(arguments[0]).pause();', film);

    // Every slot of the service, and more, asked for the long take by a program that reads none of it.
    const holders = new Holders(
      new URL(await session.execute<string>('return document.querySelector(arguments[0]).currentSrc;', film)),
      2 * 64,
    );
    try {
      // Paused for longer than the service keeps an answer nobody reads.
      await rest(8_000);
      const paused = await position(session, film);
      expect(paused).toBeGreaterThanOrEqual(played);
      expect(await playsOnFrom(session, film, paused)).toBeGreaterThan(paused);

      // Scrolled out of the strip while it plays, left there, then scrolled back.
      const strip = '.tms-wrap';
      await session.execute(
        `const strip = document.querySelector(arguments[0]);
         strip.scrollLeft = strip.scrollWidth;
         if (document.querySelector(arguments[1]).getBoundingClientRect().right > strip.getBoundingClientRect().left) {
           throw new Error('the clip is still in view');
         }`,
        strip,
        film,
      );
      await rest(8_000);
      await session.execute('document.querySelector(arguments[0]).scrollLeft = 0;', strip);
      const away = await position(session, film);
      expect(await playsOnFrom(session, film, away)).toBeGreaterThan(away);

      // Another artwork, then back: the clip's video is a new one and asks the service again.
      await openArtwork('Orchard');
      await session.waitGone(film, 30_000);
      await openArtwork('Harbour at dusk');
      await session.waitFor(film, 30_000);
      expect(await playsOnFrom(session, film, 0)).toBeGreaterThan(0);
      // The service ended the program's answers all along, not only at its stall time-out.
      expect(holders.ended).toBeGreaterThan(2 * 64);
    } finally {
      holders.stop();
    }
  });
});
