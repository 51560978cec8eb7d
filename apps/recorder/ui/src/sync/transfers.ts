// Signed uploads stored before they are sent. A take whose send fails keeps its signed manifest, and
// the next run sends exactly that text again under the same segment: signing anew would describe a
// second segment for the same take. One key per take and device:
//   tavrin-recorder-transfer:<device id>:<artwork id>:<take file name>
// The ids are checked to hold no ":", so the key splits back into its parts.

import type { ClipLink } from '../library/clips';

export const TRANSFER_PREFIX = 'tavrin-recorder-transfer:';

/** The failure when a stored signed upload no longer matches its take or the device. */
export const CHANGED_UPLOAD_TEXT =
  'This recording or its prepared upload changed. The previous signed upload cannot be replaced.';

export interface PendingTransfer {
  deviceId: string;
  segmentId: string;
  manifest: string;
  signature: string;
  captureHash: string;
  uploadHash: string;
}

/** The part of the web view's storage the transfers use. */
export type TransferStore = Pick<Storage, 'getItem' | 'setItem' | 'removeItem' | 'key' | 'length'>;

export function transferKey(deviceId: string, artworkId: string, name: string): string {
  return `${TRANSFER_PREFIX}${deviceId}:${artworkId}:${name}`;
}

/** The stored value: compact JSON with the members in a fixed order. */
export function transferText(transfer: PendingTransfer): string {
  const { deviceId, segmentId, manifest, signature, captureHash, uploadHash } = transfer;
  return JSON.stringify({ deviceId, segmentId, manifest, signature, captureHash, uploadHash });
}

const FIELDS = ['deviceId', 'segmentId', 'manifest', 'signature', 'captureHash', 'uploadHash'] as const;

/**
 * The transfer stored under `key`, or null when there is none. A value that is not JSON fails with
 * the JSON reader's text; one that lacks a field counts as a transfer that no longer matches, so it
 * is neither sent nor replaced.
 */
export function readTransfer(store: TransferStore, key: string): PendingTransfer | null {
  const text = store.getItem(key);
  if (text === null) return null;
  const value: unknown = JSON.parse(text);
  const record = value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
  if (!record || FIELDS.some((field) => typeof record[field] !== 'string')) throw new Error(CHANGED_UPLOAD_TEXT);
  return record as unknown as PendingTransfer;
}

/**
 * The links of every stored transfer, by artwork id: a take whose upload was accepted while its
 * transfer stayed stored (the page ended in between) still finds its segment. The device id part of
 * the key is not compared; unreadable values are skipped.
 */
export function transferLinks(store: TransferStore): Map<string, ClipLink[]> {
  const out = new Map<string, ClipLink[]>();
  for (let i = 0; i < store.length; i++) {
    const key = store.key(i);
    if (key === null || !key.startsWith(TRANSFER_PREFIX)) continue;
    const parts = key.split(':');
    const artworkId = parts[2];
    const name = parts[3];
    if (artworkId === undefined || !name) continue;
    let value: unknown;
    try {
      value = JSON.parse(store.getItem(key) ?? '');
    } catch {
      continue;
    }
    const segmentId = value && typeof value === 'object' ? (value as Record<string, unknown>).segmentId : undefined;
    if (typeof segmentId !== 'string') continue;
    const list = out.get(artworkId) ?? [];
    list.push({ name, segmentId });
    out.set(artworkId, list);
  }
  return out;
}

/** `acceptedTransfers` of one artwork. */
export function acceptedTransfers(store: TransferStore, artworkId: string): ClipLink[] {
  return transferLinks(store).get(artworkId) ?? [];
}
