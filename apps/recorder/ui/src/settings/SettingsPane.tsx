// The settings page in the studio shell: the access flags (read again on every visit), the
// "Minimize on record" preference, this platform's shortcut key caps, the account and the update
// panel.

import { useEffect, useMemo } from 'react';
import { openSitePage } from '../bridge';
import { osName } from '../start';
import { useAccess, usePanel, useSession } from '../stores/hooks';
import { accountFields } from '../web/auth';
import { shortcutKeys } from './keys';
import { SettingsPage } from './SettingsPage';
import { UpdatesPane } from './UpdatesPane';
import { useMinimizeOnRecord } from './useMinimizeOnRecord';

export function SettingsPane() {
  const { session: sessionStore, access: accessStore } = usePanel();
  const { session, profile, signingOut } = useSession();
  const access = useAccess();
  // Every visit of the page reads the access again.
  useEffect(() => void accessStore.read(), [accessStore]);
  const [minimizeOnRecord, setMinimizeOnRecord] = useMinimizeOnRecord();
  const keys = useMemo(() => shortcutKeys(osName(navigator.platform ?? '', navigator.userAgent ?? '')), []);
  return (
    <SettingsPage
      account={accountFields(session, profile)}
      access={access}
      minimizeOnRecord={minimizeOnRecord}
      keys={keys}
      signingOut={signingOut}
      updates={<UpdatesPane />}
      onAllow={(kind) => void accessStore.allow(kind)}
      onMinimizeOnRecord={setMinimizeOnRecord}
      onSignOut={() => void sessionStore.signOut()}
      onOpenLibrary={() => void openSitePage('/library')}
    />
  );
}
