// The dock's window entries and a window's sound badge, as data.
import test from 'node:test';
import assert from 'node:assert/strict';
import { entryAction } from '../src/workspace/taskbar.js';
import { soundBadge } from '../src/session/sound-badge.js';

test('a click on a dock entry minimises only the window in front', () => {
  const cases = [
    [{ id: 'a', minimized: false }, 'a', 'minimize'],
    [{ id: 'a', minimized: true }, 'a', 'show'],      // minimised while still the active id
    [{ id: 'a', minimized: false }, 'b', 'show'],     // behind another window
    [{ id: 'a', minimized: false }, null, 'show'],    // after Home: nothing in front
  ];
  for (const [win, activeId, action] of cases) assert.equal(entryAction(win, activeId), action, JSON.stringify([win, activeId]));
});

test('the sound badge says where the sound is', () => {
  const playing = { audio: true, closed: false };
  const quiet = { audio: false, closed: false };
  const closedPlaying = { audio: true, closed: true };
  const cases = [
    [playing, [playing, quiet], 'sound', 'Suara diputar di sini'],
    [quiet, [playing, quiet], 'mute', 'Suara di jendela lain'],
    [quiet, [quiet], 'mute', 'Tanpa suara'],
    [quiet, [closedPlaying, quiet], 'mute', 'Tanpa suara'],
  ];
  for (const [win, windows, icon, label] of cases) assert.deepEqual(soundBadge(win, windows), { icon, label });
});
