// The desktop workspace: window geometry, Android display sizing, icons, window frames and the
// window manager. The page (app.js) creates the one workspace and hands it what it needs.
export { Geometry, snapShortcut } from './workspace/geometry.js';
export { DisplaySizing } from './workspace/display-sizing.js';
export { iconSvg, setIconButton } from './workspace/icons.js';
export { buildWindowFrame, makeVideoCanvas } from './workspace/window-frame.js';
export { LumbrookShell } from './workspace/shell.js';
