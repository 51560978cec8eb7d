// Stands in for the settings page in the shell's right column until that page exists: it shows the
// account and offers to log out, so the session flows can be used end to end.

import { AccountAvatar, Icon } from '../components';
import type { AccountFields } from '../web/auth';

export interface SettingsPlaceholderProps {
  account: AccountFields;
  busy: boolean;
  onSignOut(): void;
}

export function SettingsPlaceholder({ account, busy, onSignOut }: SettingsPlaceholderProps) {
  return (
    <div className="settings-placeholder">
      <div className="who">
        <AccountAvatar initial={account.initial} src={account.avatar} large />
        <div>
          <div className="ell">{account.name}</div>
          {account.name !== account.email && <div className="muted ell">{account.email}</div>}
        </div>
      </div>
      <button type="button" className="btn" disabled={busy} onClick={onSignOut}>
        <Icon name="logout" className="s" />
        Log out
      </button>
    </div>
  );
}
