// Checks of a recorded take from outside the application: its video through ffprobe, its seal
// through openssl against the device's public key, and its playback in the page.

import { execFile } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, dirname, join } from 'node:path';
import { promisify } from 'node:util';
import type { Session } from './webdriver';

const run = promisify(execFile);

export interface TakeProbe {
  codec: string;
  profile: string;
  width: number;
  height: number;
  /** Presentation time of every video frame, in seconds, in order. */
  frameTimes: number[];
  /** Whether every video frame is a key frame. */
  allKeyFrames: boolean;
}

/** Reads the first video stream of `file` and all its frames with ffprobe. */
export async function probeTake(file: string): Promise<TakeProbe> {
  const { stdout } = await run(
    'ffprobe',
    ['-v', 'error', '-select_streams', 'v:0', '-show_streams', '-show_frames', '-show_entries',
      'stream=codec_name,profile,width,height:frame=pts_time,best_effort_timestamp_time,key_frame', '-of', 'json', file],
    { maxBuffer: 64 * 1024 * 1024 },
  );
  const info = JSON.parse(stdout) as {
    streams: { codec_name: string; profile: string; width: number; height: number }[];
    frames: { pts_time?: string; best_effort_timestamp_time?: string; key_frame: number }[];
  };
  const stream = info.streams[0];
  if (!stream) throw new Error(`${file} has no video stream`);
  return {
    codec: stream.codec_name,
    profile: stream.profile,
    width: stream.width,
    height: stream.height,
    frameTimes: info.frames.map((f) => Number(f.pts_time ?? f.best_effort_timestamp_time)),
    allKeyFrames: info.frames.every((f) => f.key_frame === 1),
  };
}

/**
 * What is wrong with a take as the recorder writes it (H.264 High, every frame a key frame, frame
 * n at n/fps seconds), or an empty list.
 */
export function takeFaults(probe: TakeProbe, fps = 15): string[] {
  const faults: string[] = [];
  if (probe.codec !== 'h264') faults.push(`codec ${probe.codec}, not h264`);
  if (probe.profile !== 'High') faults.push(`profile ${probe.profile}, not High`);
  if (!probe.allKeyFrames) faults.push('not every frame is a key frame');
  if (probe.frameTimes.length === 0) faults.push('no frames');
  probe.frameTimes.forEach((t, n) => {
    if (Math.abs(t - n / fps) > 0.0015) faults.push(`frame ${n} at ${t}s, not ${n}/${fps}s`);
  });
  return faults;
}

/** Where the seal of `take` lives: <app data>/seals/<artwork folder>/<take file>.seal.json. */
export function sealPathFor(appData: string, take: string): string {
  return join(appData, 'seals', basename(dirname(take)), `${basename(take)}.seal.json`);
}

/** The device's public key (base64 of its SubjectPublicKeyInfo), as the application gives it. */
export async function devicePublicKey(session: Session): Promise<string> {
  return session.execute<string>("return await window.__TAVRIN__.invoke('recorder_public_key')");
}

/** An ECDSA signature of r then s (32 bytes each) in DER, as openssl reads it. */
function p1363ToDer(signature: Buffer): Buffer {
  const integer = (bytes: Buffer) => {
    let i = 0;
    while (i < bytes.length - 1 && bytes[i] === 0) i++;
    let v = bytes.subarray(i);
    if (v[0]! & 0x80) v = Buffer.concat([Buffer.from([0]), v]);
    return Buffer.concat([Buffer.from([0x02, v.length]), v]);
  };
  const body = Buffer.concat([integer(signature.subarray(0, 32)), integer(signature.subarray(32))]);
  return Buffer.concat([Buffer.from([0x30, body.length]), body]);
}

/**
 * What is wrong with the seal of `take` (its digest and size against the file, its key against
 * `publicKey`, its signature over the digest checked by `openssl dgst -verify`), or an empty list.
 */
export async function sealFaults(sealFile: string, take: string, publicKey: string): Promise<string[]> {
  const seal = JSON.parse(readFileSync(sealFile, 'utf8')) as {
    captureHash: string;
    signature: string;
    publicKey: string;
    bytes: number;
  };
  const bytes = readFileSync(take);
  const faults: string[] = [];
  const digest = createHash('sha256').update(bytes).digest('hex');
  if (seal.captureHash !== digest) faults.push(`captureHash ${seal.captureHash}, the file's is ${digest}`);
  if (seal.bytes !== bytes.length) faults.push(`bytes ${seal.bytes}, the file has ${bytes.length}`);
  if (seal.publicKey !== publicKey) faults.push('sealed with another key');
  const work = mkdtempSync(join(tmpdir(), 'tavrin-seal-'));
  try {
    const pem = `-----BEGIN PUBLIC KEY-----\n${publicKey.match(/.{1,64}/g)!.join('\n')}\n-----END PUBLIC KEY-----\n`;
    writeFileSync(join(work, 'key.pem'), pem);
    writeFileSync(join(work, 'sig.der'), p1363ToDer(Buffer.from(seal.signature, 'base64')));
    // The device key signs the 32 digest bytes (SHA-256 over them is part of the signature).
    writeFileSync(join(work, 'digest.bin'), Buffer.from(seal.captureHash, 'hex'));
    const verified = await run('openssl', [
      'dgst', '-sha256', '-verify', join(work, 'key.pem'), '-signature', join(work, 'sig.der'), join(work, 'digest.bin'),
    ]).then(
      ({ stdout }) => stdout.trim(),
      (error: { stdout?: string; stderr?: string }) => `${error.stdout ?? ''}${error.stderr ?? ''}`.trim(),
    );
    if (verified !== 'Verified OK') faults.push(`openssl: ${verified}`);
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
  return faults;
}

/**
 * Plays the `<video>` that `css` selects in the page: waits for canplay, starts it muted and gives
 * the playback position before and after `ms` milliseconds of playing.
 */
export async function playVideo(session: Session, css: string, ms = 1_000): Promise<{ before: number; after: number }> {
  return session.execute<{ before: number; after: number }>(
    `const video = document.querySelector(arguments[0]);
     if (!(video instanceof HTMLVideoElement)) throw new Error('no video at ' + arguments[0]);
     if (video.readyState < 3) {
       await new Promise((resolve, reject) => {
         video.addEventListener('canplay', resolve, { once: true });
         video.addEventListener('error', () => reject(new Error('video error ' + (video.error && video.error.code))), { once: true });
         if (video.preload === 'none') video.load();
       });
     }
     video.muted = true;
     const before = video.currentTime;
     await video.play();
     await new Promise((resolve) => setTimeout(resolve, arguments[1]));
     return { before, after: video.currentTime };`,
    css,
    ms,
  );
}

/** A take as the application lists it (`list_takes`). */
export interface Take {
  artworkId: string;
  path: string;
  seconds: number | null;
  sealed: boolean;
  integrity: string;
  aiUse: string | null;
}

export async function listTakes(session: Session): Promise<Take[]> {
  return session.execute<Take[]>("return await window.__TAVRIN__.invoke('list_takes', {})");
}
