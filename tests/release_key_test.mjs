// A release never trusts the repository's test update key (its secret half is public): configure
// refuses the key with an update endpoint off this machine, and tools/package, which configures an
// optimised build without automation in a folder of its own, refuses to sign with the test key for
// such an endpoint before it builds anything.
//
// usage: node release_key_test.mjs <source folder>

import { generateKeyPairSync, randomBytes } from 'node:crypto';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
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

// A release key of its own: the base64 of a minisign public-key file.
function releasePubkey() {
  const { publicKey } = generateKeyPairSync('ed25519');
  const raw = publicKey.export({ format: 'der', type: 'spki' }).subarray(-32);
  const id = randomBytes(8);
  const line = Buffer.concat([Buffer.from('Ed', 'latin1'), id, raw]).toString('base64');
  const hexId = Buffer.from(id).reverse().toString('hex').toUpperCase();
  return Buffer.from(`untrusted comment: minisign public key ${hexId}\n${line}\n`).toString('base64');
}

try {
  const refused = run('cmake', ['-S', source, '-B', join(work, 'configured'), '-G', 'Ninja',
                                `-DTAVRIN_UPDATE_ENDPOINT=${endpoint}`]);
  check(refused.status !== 0 && refused.stderr.includes('TAVRIN_UPDATE_PUBKEY is the test update key'),
        `configure refuses the test key for ${endpoint}:\n${refused.stderr}`);

  const build = join(work, 'package');
  const env = { ...process.env };
  delete env.TAVRIN_UPDATE_SECRET_KEY;
  const packaged = run(join(source, 'tools', 'package'),
                       ['--build', build, `-DTAVRIN_UPDATE_ENDPOINT=${endpoint}`,
                        `-DTAVRIN_UPDATE_PUBKEY=${releasePubkey()}`], env);
  check(packaged.status !== 0 && packaged.stderr.includes('the test update key signs only'),
        `tools/package refuses the test key for ${endpoint}:\n${packaged.stderr}`);
  check(!existsSync(join(build, 'release')) && !existsSync(join(build, 'bin', 'tavrin-recorder')),
        'nothing was built or packaged');
  const cache = existsSync(join(build, 'CMakeCache.txt')) ? readFileSync(join(build, 'CMakeCache.txt'), 'utf8') : '';
  check(cache.includes('CMAKE_BUILD_TYPE:STRING=Release\n'), 'the package build is optimised (Release)');
  check(/^TAVRIN_AUTOMATION:BOOL=OFF$/m.test(cache), 'the package build has no automation');
} finally {
  rmSync(work, { recursive: true, force: true });
}

if (failures > 0) process.exit(1);
console.log('releases never trust the test update key off this machine');
