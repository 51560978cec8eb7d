// The settings page of the studio shell: the account, the two accesses the recorder uses, the
// "Minimize on record" switch, the global shortcuts and, last, the update panel. It keeps no state:
// the main panel hands it the values and gets every change back as a callback.

import type { ReactNode } from 'react';
import { AccountAvatar, Icon, KeyCaps } from '../components';
import type { AccountFields } from '../web/auth';
import type { Access, AccessKind } from '../model/access';
import type { ShortcutKeys } from './keys';

export interface SettingsPageProps {
  account: AccountFields;
  access: Access;
  minimizeOnRecord: boolean;
  keys: ShortcutKeys;
  /** A Log out is under way. */
  signingOut: boolean;
  /** The update panel, placed last. */
  updates: ReactNode;
  onAllow(kind: AccessKind): void;
  onMinimizeOnRecord(on: boolean): void;
  onSignOut(): void;
  onOpenLibrary(): void;
}

function AccessRow({ label, allowed, onAllow }: { label: string; allowed: boolean; onAllow(): void }) {
  return (
    <div className="sr">
      <span>{label}</span>
      {allowed ? (
        <span className="ok">
          <Icon name="check" className="s" />
          Allowed
        </span>
      ) : (
        <button type="button" className="btn sm" onClick={onAllow}>
          Allow
        </button>
      )}
    </div>
  );
}

export function SettingsPage(props: SettingsPageProps) {
  const { account, access, minimizeOnRecord, keys } = props;
  const secondLine = account.email !== '' && account.email !== account.name ? account.email : '';
  return (
    <div className="setwrap">
      <h1 className="sethead">Settings</h1>
      <div className="setcol">
        <section>
          <h2 className="cap">Account</h2>
          <div className="panel">
            <div className="who">
              <AccountAvatar initial={account.initial} src={account.avatar} large />
              <div className="who-text">
                <b className="ell">
                  <bdi>{account.name !== '' ? account.name : account.email}</bdi>
                </b>
                {secondLine !== '' && (
                  <small className="muted ell">
                    <bdi>{secondLine}</bdi>
                  </small>
                )}
              </div>
              <button type="button" className="btn sm" disabled={props.signingOut} aria-busy={props.signingOut} onClick={props.onSignOut}>
                <Icon name="logout" className="s" />
                {props.signingOut ? 'Logging out…' : 'Log out'}
              </button>
            </div>
            <button type="button" className="sr hit" onClick={props.onOpenLibrary}>
              <span>Your library on the web</span>
              <Icon name="ext" className="s" />
            </button>
          </div>
        </section>
        <section>
          <h2 className="cap">Recording</h2>
          <div className="panel">
            <AccessRow label="Screen recording" allowed={access.screen} onAllow={() => props.onAllow('screen')} />
            <AccessRow label="Input monitoring" allowed={access.input} onAllow={() => props.onAllow('input')} />
            <div className="sr">
              <span className="g">Minimize on record</span>
              <button
                type="button"
                className="switch"
                role="switch"
                aria-checked={minimizeOnRecord}
                aria-label="Minimize on record"
                onClick={() => props.onMinimizeOnRecord(!minimizeOnRecord)}
              >
                <i />
              </button>
            </div>
          </div>
          <p className="note">Input monitoring notices mouse and keyboard input from other programs while you record.</p>
          <p className="note">
            Minimize on record steps the window aside when a recording starts. The clock stays in the menu bar or tray.
          </p>
        </section>
        <section>
          <h2 className="cap">Shortcuts</h2>
          <div className="panel">
            <div className="sr">
              <span>Pause or resume</span>
              <KeyCaps parts={keys.pause} />
            </div>
            <div className="sr">
              <span>Record or stop</span>
              <KeyCaps parts={keys.stop} />
            </div>
          </div>
          <p className="note">These work while another program is in front.</p>
        </section>
        {props.updates}
      </div>
    </div>
  );
}
