#!/usr/bin/env node
// Signs a release archive for the updater and writes the manifest the update endpoint serves:
//   node packaging/release.mjs --archive FILE --version V --pubkey BASE64 --secret-key PEM
//        --url URL [--notes TEXT] --manifest OUT
// The signature is a minisign signature (Ed25519 over the archive's BLAKE2b-512 digest) whose
// trusted comment names the version; FILE.minisig receives it. The secret key is an Ed25519 key in
// PKCS#8 PEM form, and it must be the half of BASE64 (the build's configured update key): an
// archive the build would refuse is never signed.

import { createHash, createPrivateKey, createPublicKey, sign } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';
import { basename } from 'node:path';

function argument(name) {
  const index = process.argv.indexOf(name);
  return index >= 0 ? process.argv[index + 1] : undefined;
}

function fail(message) {
  console.error(`release: ${message}`);
  process.exit(1);
}

const archivePath = argument('--archive');
const version = argument('--version');
const pubkeyText = argument('--pubkey');
const secretPath = argument('--secret-key');
const url = argument('--url');
const manifestPath = argument('--manifest');
const notes = argument('--notes') ?? null;
if (!archivePath || !version || !pubkeyText || !secretPath || !url || !manifestPath) {
  fail('usage: release.mjs --archive FILE --version V --pubkey BASE64 --secret-key PEM --url URL --manifest OUT [--notes TEXT]');
}
// The updater takes no version number above 999999 (a release with such numbers would block every
// later one).
if (!/^(0|[1-9][0-9]{0,5})\.(0|[1-9][0-9]{0,5})\.(0|[1-9][0-9]{0,5})([-+][0-9A-Za-z.-]+)?$/.test(version)) {
  fail(`"${version}" is not a version`);
}
if (!url.startsWith('https://')) fail('the download address must use https');

// The configured key: base64 of a minisign public-key file, whose second line is base64 of
// "Ed", the key id (8 bytes) and the Ed25519 key (32 bytes).
const keyLines = Buffer.from(pubkeyText, 'base64').toString('utf8').split('\n');
const keyBytes = Buffer.from(keyLines[1] ?? '', 'base64');
if (keyBytes.length !== 42 || keyBytes.subarray(0, 2).toString('latin1') !== 'Ed') {
  fail('the build\'s update key is not a minisign Ed25519 public key');
}
const keyId = keyBytes.subarray(2, 10);

let secret;
try {
  secret = createPrivateKey(readFileSync(secretPath));
} catch (error) {
  fail(`the secret key cannot be read: ${error.message}`);
}
if (secret.asymmetricKeyType !== 'ed25519') fail('the secret key is not an Ed25519 key');
const publicDer = createPublicKey(secret).export({ format: 'der', type: 'spki' });
if (!publicDer.subarray(publicDer.length - 32).equals(keyBytes.subarray(10))) {
  fail('the secret key is not the half of the update key this build trusts');
}

const archive = readFileSync(archivePath);
const digest = createHash('blake2b512').update(archive).digest();
const signature = sign(null, digest, secret);
const trusted = `timestamp:${Math.floor(Date.now() / 1000)}\tfile:${basename(archivePath)}\tversion:${version}`;
const globalSignature = sign(null, Buffer.concat([signature, Buffer.from(trusted, 'utf8')]), secret);
const minisig =
  `untrusted comment: signature from the Tavrin release key\n` +
  `${Buffer.concat([Buffer.from('ED', 'latin1'), keyId, signature]).toString('base64')}\n` +
  `trusted comment: ${trusted}\n${globalSignature.toString('base64')}\n`;
writeFileSync(`${archivePath}.minisig`, minisig);

const manifest = {
  version,
  notes,
  pub_date: new Date().toISOString().replace(/\.\d+Z$/, 'Z'),
  url,
  signature: Buffer.from(minisig, 'utf8').toString('base64'),
};
writeFileSync(manifestPath, `${JSON.stringify(manifest, null, 2)}\n`);
