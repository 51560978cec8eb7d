// The take checks themselves, on clips made by ffmpeg and seals made with a key of the test's own:
// each check must pass a sound take and name what is wrong with a faulty one.

import { execFile } from 'node:child_process';
import { createHash, generateKeyPairSync, sign } from 'node:crypto';
import { appendFileSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { afterAll, describe, expect, it } from 'vitest';
import { probeTake, sealFaults, sealPathFor, takeFaults } from './takes';

const run = promisify(execFile);
const work = mkdtempSync(join(tmpdir(), 'tavrin-takes-'));
afterAll(() => rmSync(work, { recursive: true, force: true }));

async function clip(name: string, options: string[]): Promise<string> {
  const file = join(work, name);
  await run('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=size=320x240:rate=15', '-frames:v', '15',
    '-c:v', 'libx264', '-pix_fmt', 'yuv420p', ...options, file]);
  return file;
}

describe('take checks', () => {
  it('pass an all-key-frame H.264 High clip at 15 frames a second and name each fault of others', async () => {
    const sound = await probeTake(await clip('sound.mp4', ['-profile:v', 'high', '-g', '1']));
    expect(sound.frameTimes).toHaveLength(15);
    expect(takeFaults(sound)).toEqual([]);

    const grouped = await probeTake(await clip('grouped.mp4', ['-profile:v', 'high', '-g', '30']));
    expect(takeFaults(grouped)).toEqual(['not every frame is a key frame']);
    const baseline = await probeTake(await clip('baseline.mp4', ['-profile:v', 'baseline', '-g', '1']));
    expect(takeFaults(baseline)).toEqual(['profile Constrained Baseline, not High']);
    expect(takeFaults(sound, 10)).toContain('frame 1 at 0.066667s, not 1/10s');
  });

  it('verify a seal with openssl and name a changed file, another key and a forged signature', async () => {
    const take = join(work, '1700000000000.mp4');
    writeFileSync(take, 'take bytes');
    const { privateKey, publicKey } = generateKeyPairSync('ec', { namedCurve: 'P-256' });
    const keyText = publicKey.export({ type: 'spki', format: 'der' }).toString('base64');
    const digest = createHash('sha256').update(readFileSync(take)).digest();
    const seal = (signature: Buffer, key = keyText) =>
      JSON.stringify({ captureHash: digest.toString('hex'), signature: signature.toString('base64'), publicKey: key, bytes: 10, seconds: 1 });
    // Many signatures, so r or s with a high first bit and short values both occur.
    for (let i = 0; i < 8; i++) {
      const file = join(work, `sound${i}.seal.json`);
      writeFileSync(file, seal(sign('sha256', digest, { key: privateKey, dsaEncoding: 'ieee-p1363' })));
      expect(await sealFaults(file, take, keyText)).toEqual([]);
    }

    const forged = join(work, 'forged.seal.json');
    writeFileSync(forged, seal(sign('sha256', Buffer.alloc(32), { key: privateKey, dsaEncoding: 'ieee-p1363' })));
    expect((await sealFaults(forged, take, keyText)).join()).toMatch(/^openssl: Verification failure/);

    const other = generateKeyPairSync('ec', { namedCurve: 'P-256' }).publicKey.export({ type: 'spki', format: 'der' }).toString('base64');
    expect(await sealFaults(join(work, 'sound0.seal.json'), take, other)).toContain('sealed with another key');

    appendFileSync(take, '!');
    expect((await sealFaults(join(work, 'sound0.seal.json'), take, keyText)).slice(0, 2)).toEqual([
      `captureHash ${digest.toString('hex')}, the file's is ${createHash('sha256').update(readFileSync(take)).digest('hex')}`,
      'bytes 10, the file has 11',
    ]);
  });

  it('find the seal of a take beside the application data', () => {
    expect(sealPathFor('/d/art.tavrin.recorder', '/h/Videos/Tavrin/0f8fad5b-d9cb-469f-a165-70867728950e/17.mp4')).toBe(
      '/d/art.tavrin.recorder/seals/0f8fad5b-d9cb-469f-a165-70867728950e/17.mp4.seal.json',
    );
  });
});
