// One signed upload, and all the clips of one run. The executable prepares each take (its digest,
// the upload copy and that copy's digest), signs the manifest with the device key and sends the
// file; the page registers the device, opens a segment with the web service, builds the manifest and
// stores the signed upload before anything is sent, so a failed send can be repeated with exactly
// the same signed text.

import { executable, type PreparedSegment } from '../bridge';
import type { ClipItem, ClipLink } from '../library/clips';
import { closeSegment, issueSegment, registerDevice, type SegmentIssue } from '../web/client';
import { withShownText } from '../web/text';
import { buildManifest, recordedDuration } from './manifest';
import {
  CHANGED_UPLOAD_TEXT,
  readTransfer,
  transferKey,
  transferText,
  type PendingTransfer,
  type TransferStore,
} from './transfers';

/** What a run uses of the executable, the web service and the web view's storage. */
export interface SyncPorts {
  publicKey(): Promise<string>;
  registerDevice(token: string, publicKey: string): Promise<{ id: string }>;
  prepare(path: string): Promise<PreparedSegment>;
  issue(token: string, artworkId: string, deviceId: string): Promise<SegmentIssue>;
  sign(message: string): Promise<string>;
  send(args: { path: string; url: string; token: string; manifest: string; signature: string }): Promise<void>;
  close(token: string, segmentId: string): Promise<void>;
  storage(): TransferStore;
}

export const nativePorts: SyncPorts = {
  publicKey: () => executable.recorder_public_key(),
  registerDevice,
  prepare: (path) => executable.prepare_segment_file({ path }),
  issue: issueSegment,
  sign: (message) => executable.sign_message({ message }),
  send: async (args) => {
    try {
      await executable.upload_segment(args);
    } catch (reason) {
      // The answer may be the web service's own message.
      throw withShownText(reason);
    }
  },
  close: closeSegment,
  storage: () => localStorage,
};

/** The operations one clip's upload goes through. */
export interface UploadSteps {
  prepare(): Promise<PreparedSegment>;
  issue(): Promise<SegmentIssue>;
  sign(manifest: string): Promise<string>;
  /** Stores the transfer under the clip's key; null removes it. */
  save(transfer: PendingTransfer | null): void;
  send(path: string, transfer: PendingTransfer): Promise<void>;
  accepted(segmentId: string): void;
  /** Closes a segment whose clip did not get through; never fails. */
  close(segmentId: string): Promise<void>;
}

export interface ClipUpload {
  artworkId: string;
  deviceId: string;
  recordedDuration: number;
  pending: PendingTransfer | null;
}

/** Uploads one clip, or fails with the failing step's error. */
export async function uploadClipSigned(upload: ClipUpload, steps: UploadSteps): Promise<void> {
  const { artworkId, deviceId, pending } = upload;
  const prepared = await steps.prepare();
  if (
    pending &&
    (pending.deviceId !== deviceId ||
      pending.captureHash !== prepared.captureHash ||
      pending.uploadHash !== prepared.uploadHash)
  ) {
    throw new Error(CHANGED_UPLOAD_TEXT);
  }

  let segmentId = pending?.segmentId ?? null;
  let transfer = pending;
  try {
    if (!transfer) {
      const issue = await steps.issue();
      segmentId = issue.segmentId;
      const manifest = buildManifest({
        aiUse: prepared.aiUse,
        artworkId,
        captureHash: prepared.captureHash,
        deviceId,
        nonce: issue.nonce,
        previousHash: issue.previousHash,
        recordedDuration: upload.recordedDuration,
        segmentId,
        uploadHash: prepared.uploadHash,
      });
      const signature = await steps.sign(manifest);
      transfer = {
        deviceId,
        segmentId,
        manifest,
        signature,
        captureHash: prepared.captureHash,
        uploadHash: prepared.uploadHash,
      };
      steps.save(transfer);
    }
    await steps.send(prepared.uploadPath, transfer);
  } catch (error) {
    // The segment that will not get its file is closed (the stored transfer stays for the next run).
    if (segmentId !== null) await steps.close(segmentId).catch(() => {});
    throw error;
  }
  steps.accepted(transfer.segmentId);
  steps.save(null);
}

export interface ArtworkClips {
  token: string;
  artworkId: string;
  siteUrl: string;
  /** The clips to send, in order; each has its local file. */
  takes: readonly Pick<ClipItem, 'name' | 'path' | 'seconds'>[];
  onAccepted(link: ClipLink): void;
}

/** Sends the clips one after the other; the first failing clip ends the run. */
export async function uploadArtworkClips(run: ArtworkClips, ports: SyncPorts): Promise<void> {
  const { token, artworkId } = run;
  const publicKey = await ports.publicKey();
  const { id: deviceId } = await ports.registerDevice(token, publicKey);
  const store = ports.storage();
  for (const clip of run.takes) {
    const key = transferKey(deviceId, artworkId, clip.name);
    const path = clip.path ?? '';
    await uploadClipSigned(
      { artworkId, deviceId, recordedDuration: recordedDuration(clip.seconds), pending: readTransfer(store, key) },
      {
        prepare: () => ports.prepare(path),
        issue: () => ports.issue(token, artworkId, deviceId),
        sign: (manifest) => ports.sign(manifest),
        save: (transfer) => {
          if (!transfer) {
            // The upload went through; a transfer left behind only links its take again.
            try {
              store.removeItem(key);
            } catch {}
            return;
          }
          try {
            store.setItem(key, transferText(transfer));
          } catch {
            throw new Error(''); // storage refused it: the run's own fallback text
          }
        },
        send: (file, transfer) =>
          ports.send({
            path: file,
            url: `${run.siteUrl}/api/artworks/${artworkId}/segment`,
            token,
            manifest: transfer.manifest,
            signature: transfer.signature,
          }),
        accepted: (segmentId) => run.onAccepted({ name: clip.name, segmentId }),
        close: (segmentId) => ports.close(token, segmentId),
      },
    );
  }
}
