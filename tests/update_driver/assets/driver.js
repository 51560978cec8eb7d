// The update commands driven as the update panel drives them, without the page: once loaded, the
// window `main` checks for an update and, when one is offered, installs it while it listens to
// the progress events. Each step is reported to the stand-in as a request it logs:
// GET /__update-driver/<step>?v=<JSON>.
const bridge = window.__TAVRIN__;

function report(step, value) {
  const url = `http://127.0.0.1:3000/__update-driver/${step}?v=${encodeURIComponent(JSON.stringify(value))}`;
  return bridge.fetch(url).catch(() => {});
}

function text(error) {
  return error && typeof error === 'object' && 'message' in error ? String(error.message) : String(error);
}

async function drive() {
  let check;
  try {
    check = await bridge.invoke('check_recorder_update');
  } catch (error) {
    await report('check-failed', text(error));
    return;
  }
  await report('checked', check);
  if (!check.update) return;
  const phases = [];
  const unlisten = await bridge.listen('update-progress', (payload) => phases.push(payload.phase));
  try {
    await bridge.invoke('install_recorder_update');
    await report('installed', phases);
  } catch (error) {
    await report('install-failed', { error: text(error), phases });
  } finally {
    unlisten();
  }
}

if (bridge && bridge.window.label === 'main') drive();
