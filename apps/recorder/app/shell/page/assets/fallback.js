// Shown only by builds made without the page (apps/recorder/ui was not built): says so, and
// answers the one question every page asks on load.
const root = document.getElementById('root');
const bridge = window.__TAVRIN__;
const label = bridge ? bridge.window.label : 'browser';
root.innerHTML =
  '<main><h1>Tavrin</h1><p>This build carries no interface. Build the page in apps/recorder/ui ' +
  '(npm run build) and build the application again.</p></main>';
if (bridge) {
  bridge
    .invoke('glass_active', { label })
    .then((on) => (document.documentElement.dataset.glass = on ? 'on' : 'off'))
    .catch(() => (document.documentElement.dataset.glass = 'off'));
}
