import '@fontsource/jost/400.css';
import '@fontsource/jost/500.css';
import '@fontsource/jost/600.css';
import './styles/index.css';

import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { hasBridge, installDragRegions } from './bridge';
import { ChooserSurface } from './chooser/ChooserSurface';
import { MainPanel } from './panel/MainPanel';
import { startPage } from './start';
import { signInClient } from './web/signin-client';

if (hasBridge()) installDragRegions();

startPage().then(
  (surface) => {
    const root = document.getElementById('root');
    if (!root) return;
    // Only the panel signs in: two windows refreshing one stored session at once would race, so the
    // chooser window never creates the sign-in client. The panel's client exists before it renders,
    // restoring the stored session.
    if (surface.kind === 'panel') signInClient();
    createRoot(root).render(
      <StrictMode>
        {surface.kind === 'chooser' ? <ChooserSurface preview={surface.preview} /> : <MainPanel />}
      </StrictMode>,
    );
  },
  (reason: unknown) => {
    // Without its window the page cannot tell which surface it is: it stays empty.
    console.error('The page could not start:', reason);
  },
);
