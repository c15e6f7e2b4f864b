// Localisation of the page. The markup and every script write Indonesian; this layer shows
// the page in English unless Indonesian was chosen. Later scripts import what they need.
export { localisation } from './i18n/layer.js';
