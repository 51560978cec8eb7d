// The update panel of the main panel, for the settings page and under the sign-in and permission
// screens: the controller's state and the reason an install has to wait, asked again when an install
// is asked for.

import { usePanel, useUpdateBlocker, useUpdateState } from '../stores/hooks';
import { updateBlockers } from '../stores/panel';
import { updateBlocker } from '../updates/controller';
import { UpdatePanel } from '../updates/UpdatePanel';

export function UpdatesPane() {
  const panel = usePanel();
  return (
    <UpdatePanel
      state={useUpdateState()}
      blocked={useUpdateBlocker()}
      onCheck={() => void panel.updates.check()}
      onInstall={() => void panel.updates.install(() => updateBlocker(updateBlockers(panel)))}
    />
  );
}
