// A take started as the page's Record starts one, without the page: once loaded, the window `main`
// records the window titled "Capture driver target" for one artwork until the process ends. The
// test watches the take's file; a start that fails is written into the page's title.
const bridge = window.__TAVRIN__;
const TARGET = 'Capture driver target';
const ARTWORK = '6f1c2a64-3b5e-4c1d-9a57-0e2f4b8c9d11';

async function target() {
  for (let tries = 0; tries < 150; tries++) {
    const windows = await bridge.invoke('list_windows').catch(() => []);
    const found = windows.find((w) => w.title === TARGET);
    if (found) return found;
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
  return null;
}

async function drive() {
  const window = await target();
  if (!window) {
    document.title = 'no target window';
    return;
  }
  try {
    await bridge.invoke('start_recording', {
      artworkId: ARTWORK,
      windowId: window.id,
      microphone: false,
      systemAudio: false,
      showsCursor: false,
      quality: 'normal',
      title: 'Driver',
      source: TARGET,
      shot: null,
      take: 1,
      startedAt: Date.now(),
    });
  } catch (error) {
    document.title = `start failed: ${error && error.message ? error.message : error}`;
  }
}

if (bridge && bridge.window.label === 'main') drive();
