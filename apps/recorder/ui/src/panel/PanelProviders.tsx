// The main panel's providers, in one place: the panel's stores made once per panel life and
// connected while it is shown, the update check at launch inside the application, and the panel's
// one Escape handler.

import { useEffect, useState, type ReactNode } from 'react';
import { hasBridge } from '../bridge';
import { connectPanel, createPanel, escapeSteps } from '../stores/panel';
import { PanelContext } from '../stores/hooks';
import { UpdateController } from '../updates/controller';
import { bridgeTransport } from '../updates/transport';
import { useLaunchCheck } from '../updates/useLaunchCheck';
import { auth } from '../web/signin-client';
import { useEscapeKey } from './useEscapeKey';

export function PanelProviders({ children }: { children: ReactNode }) {
  const [panel] = useState(() => createPanel(auth(), new UpdateController(bridgeTransport)));
  useEffect(() => connectPanel(panel), [panel]);
  useLaunchCheck(panel.updates, hasBridge());
  useEscapeKey(() => escapeSteps(panel));
  return <PanelContext.Provider value={panel}>{children}</PanelContext.Provider>;
}
