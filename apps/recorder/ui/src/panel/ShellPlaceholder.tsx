// Stands in for the studio shell (library, artwork page, settings) in the shell modes until those
// views exist: it shows the account and offers to log out, so the start-up and session flows can be
// used end to end.

import type { CurrentRecording } from '../bridge';
import { AccountAvatar, Icon } from '../components';
import type { AccountFields } from '../web/auth';
import type { Mode } from './modes';

export interface ShellPlaceholderProps {
  mode: Mode;
  account: AccountFields;
  rec: CurrentRecording | null;
  selectedArtworkId: string | null;
  busy: boolean;
  error: string;
  onSignOut(): void;
}

export function ShellPlaceholder({ account, rec, busy, error, onSignOut }: ShellPlaceholderProps) {
  return (
    <div className="shell">
      {error !== '' && (
        <p className="banner" role="alert">
          {error}
        </p>
      )}
      <div className="settings-placeholder">
        <div className="who">
          <AccountAvatar initial={account.initial} src={account.avatar} large />
          <div>
            <div className="ell">{account.name}</div>
            {account.name !== account.email && <div className="muted ell">{account.email}</div>}
          </div>
        </div>
        {rec && <p className="muted">Recording {rec.title}</p>}
        <button type="button" className="btn" disabled={busy} onClick={onSignOut}>
          <Icon name="logout" className="s" />
          Log out
        </button>
      </div>
    </div>
  );
}
