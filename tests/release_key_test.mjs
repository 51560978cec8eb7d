// A release never trusts the repository's test update key (its secret half is public): configure
// refuses the key with an update endpoint off this machine, also written another way, and
// tools/package, which configures an optimised build without automation in a folder of its own,
// refuses to sign with the test key for such an endpoint before it builds anything, also from a
// copy of its file.
//
// usage: node release_key_test.mjs <source folder>

import { createPrivateKey, createPublicKey, generateKeyPairSync, randomBytes } from 'node:crypto';
import { spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const source = process.argv[2];
const endpoint = 'https://updates.release-test.example/velmo/{{target}}-{{arch}}/latest.json';
const work = mkdtempSync(join(tmpdir(), 'tavrin-release-key-'));
let failures = 0;
function check(ok, what) {
  if (!ok) {
    console.error(`FAILED: ${what}`);
    failures += 1;
  }
}
function run(program, args, env = process.env) {
  return spawnSync(program, args, { encoding: 'utf8', env, maxBuffer: 64 * 1024 * 1024 });
}

// The base64 of a minisign public-key file for the Ed25519 key `raw` (32 bytes).
function minisignPubkey(raw, comment = null) {
  const id = randomBytes(8);
  const line = Buffer.concat([Buffer.from('Ed', 'latin1'), id, raw]).toString('base64');
  const hexId = Buffer.from(id).reverse().toString('hex').toUpperCase();
  return Buffer.from(`untrusted comment: ${comment ?? `minisign public key ${hexId}`}\n${line}\n`).toString('base64');
}

// A release key of its own.
function releasePubkey() {
  const { publicKey } = generateKeyPairSync('ed25519');
  return minisignPubkey(publicKey.export({ format: 'der', type: 'spki' }).subarray(-32));
}

const testSecret = join(source, 'tests', 'keys', 'update-test-secret.pem');
const testRaw = createPublicKey(createPrivateKey(readFileSync(testSecret)))
  .export({ format: 'der', type: 'spki' }).subarray(-32);

try {
  // The test key as configured by default, and the same key with another comment line and key id.
  const keys = [
    ['the default', []],
    ['written again', [`-DTAVRIN_UPDATE_PUBKEY=${minisignPubkey(testRaw, 'the same key, written again')}`]],
  ];
  for (const [what, defines] of keys) {
    const refused = run('cmake', ['-S', source, '-B', join(work, 'configured'), '-G', 'Ninja',
                                  `-DTAVRIN_UPDATE_ENDPOINT=${endpoint}`, ...defines]);
    check(refused.status !== 0 && refused.stderr.includes('TAVRIN_UPDATE_PUBKEY is the test update key'),
          `configure refuses the test key (${what}) for ${endpoint}:\n${refused.stderr}`);
    rmSync(join(work, 'configured'), { recursive: true, force: true });
  }

  const build = join(work, 'package');
  const copy = join(work, 'release-secret.pem');
  copyFileSync(testSecret, copy);
  // Signed with the test key's own file (the default), and with a copy of it elsewhere.
  for (const secret of [null, copy]) {
    const env = { ...process.env };
    delete env.TAVRIN_UPDATE_SECRET_KEY;
    if (secret) env.TAVRIN_UPDATE_SECRET_KEY = secret;
    const packaged = run(join(source, 'tools', 'package'),
                         ['--build', build, `-DTAVRIN_UPDATE_ENDPOINT=${endpoint}`,
                          `-DTAVRIN_UPDATE_PUBKEY=${releasePubkey()}`], env);
    check(packaged.status !== 0 && packaged.stderr.includes('the test update key signs only'),
          `tools/package refuses the test key (${secret ?? 'its own file'}) for ${endpoint}:\n${packaged.stderr}`);
    check(!existsSync(join(build, 'release')) && !existsSync(join(build, 'bin', 'tavrin-recorder')),
          'nothing was built or packaged');
  }
  const cache = existsSync(join(build, 'CMakeCache.txt')) ? readFileSync(join(build, 'CMakeCache.txt'), 'utf8') : '';
  check(cache.includes('CMAKE_BUILD_TYPE:STRING=Release\n'), 'the package build is optimised (Release)');
  check(/^TAVRIN_AUTOMATION:BOOL=OFF$/m.test(cache), 'the package build has no automation');
} finally {
  rmSync(work, { recursive: true, force: true });
}

if (failures > 0) process.exit(1);
console.log('releases never trust the test update key off this machine');
