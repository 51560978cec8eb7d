// Loaded as a module from the tavrin:// scheme: a static import, then a dynamic one.
import { answer } from './dep.js';

window.__static = answer;
const lazy = await import('./lazy.js');
window.__dynamic = lazy.value;
window.__pageReady = true;
