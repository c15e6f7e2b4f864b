// Authorisation helpers and the handling of bridge answers.
import test from 'node:test';
import assert from 'node:assert/strict';
import { AuthLogic } from '../src/bridge/auth-logic.js';
import { AnswerLogic } from '../src/bridge/answers.js';

test('page mode from the session meta content', () => {
  assert.equal(AuthLogic.isHosted(''), true);
  assert.equal(AuthLogic.isHosted('__TOKEN__'), true);
  assert.equal(AuthLogic.isHosted('abcDEF123_-'), false);
});

test('hand-over state and link', () => {
  const state = AuthLogic.stateFromBytes(Uint8Array.from({ length: 32 }, (_, i) => i * 8));
  assert.match(state, /^[0-9a-f]{64}$/);
  assert.equal(state.slice(0, 6), '000810');
  assert.equal(AuthLogic.linkUrl('https://web.example:8443', state),
    'kovane://connect?origin=https%3A%2F%2Fweb.example%3A8443&state=' + state);
});

test('a stored pending link is resumed only when fresh and well-formed', () => {
  const state = 'a'.repeat(32) + '0123456789abcdef'.repeat(2);
  const now = 10_000_000;
  const link = (s, created) => JSON.stringify({ state: s, created });
  assert.equal(AuthLogic.pendingLink(link(state, now - 599_999), now), state);
  assert.equal(AuthLogic.pendingLink(link(state, now - 600_000), now), null);
  assert.equal(AuthLogic.pendingLink(link(state.toUpperCase(), now), now), null);
  assert.equal(AuthLogic.pendingLink(link(state.slice(1), now), now), null);
  assert.equal(AuthLogic.pendingLink(link(state, String(now)), now), null);
  assert.equal(AuthLogic.pendingLink('{not json', now), null);
  assert.equal(AuthLogic.pendingLink(null, now), null);
  assert.equal(AuthLogic.pendingLink('[1,2]', now), null);
});

test('found devices: connected first, advertised ones not already connected, host filter', () => {
  const answer = {
    devices: [{ endpoint: '192.168.1.65:45173', label: 'Pixel 8' }, { endpoint: 7 }, 'junk'],
    nearby: [{ endpoint: '192.168.1.65:45173', label: 'Android' }, { endpoint: '192.168.1.70:40001', label: 'Android' }],
  };
  const found = AnswerLogic.foundDevices(answer, null);
  assert.deepEqual(found.found.map((r) => r.endpoint), ['192.168.1.65:45173', '192.168.1.70:40001']);
  assert.equal(found.found[1].advertised, true);
  // one connected and one advertised: the connected one is the candidate
  assert.deepEqual(AnswerLogic.candidate(found), { endpoint: '192.168.1.65:45173', label: 'Pixel 8', connectedDevice: true });
  const filtered = AnswerLogic.foundDevices(answer, '192.168.1.70');
  assert.deepEqual(filtered.found.map((r) => r.endpoint), ['192.168.1.70:40001']);
  assert.equal(AnswerLogic.candidate(filtered).connectedDevice, false);
  assert.equal(AnswerLogic.candidate(AnswerLogic.foundDevices({ devices: [], nearby: [] })), null);
  // answers of the wrong shape give empty lists, never a failure
  assert.deepEqual(AnswerLogic.foundDevices({ devices: 'x', nearby: null }, null).found, []);
  assert.deepEqual(AnswerLogic.foundDevices(null, null).found, []);
});

test('only PNG data URLs are taken as icons', () => {
  assert.equal(AnswerLogic.isPngDataUrl('data:image/png;base64,iVBORw0KGgo='), true);
  assert.equal(AnswerLogic.isPngDataUrl('data:image/jpeg;base64,/9j/4AAQ'), false);
  assert.equal(AnswerLogic.isPngDataUrl('data:image/png;base64,<script>'), false);
  assert.equal(AnswerLogic.isPngDataUrl({ url: 'data:image/png;base64,AAAA' }), false);
  assert.equal(AnswerLogic.isPngDataUrl(null), false);
});

test('app lists and recoverable sessions of the wrong shape are cleaned', () => {
  assert.equal(AnswerLogic.appList('nope'), null);
  assert.deepEqual(AnswerLogic.appList([{ label: 'Notes', package: 'com.example.notes' }, { label: 5, package: 'a.b' }, { package: '' }, null]),
    [{ label: 'Notes', package: 'com.example.notes' }, { label: 'a.b', package: 'a.b' }]);
  assert.deepEqual(AnswerLogic.recoverableList({}), []);
  assert.equal(AnswerLogic.recoverableList([{ id: 'x', package: 'a.b' }, { id: 3, package: 'a.b' }]).length, 1);
});

test('sessions still attached to a closing window', () => {
  const restorable = [{ id: 'x', package: 'a.b' }];
  const cases = [
    // state, this page's windows, expected
    [{ sessions: 1, recoverable: [] }, 0, true],          // the reloaded page's socket is still closing
    [{ sessions: 1, recoverable: restorable }, 0, false],  // offered already
    [{ sessions: 2, recoverable: restorable }, 1, false],  // one window here, one offered
    [{ sessions: 2, recoverable: restorable }, 0, true],
    [{ sessions: 0, recoverable: [] }, 0, false],
    [{ sessions: 'many', recoverable: [] }, 0, false],
    [null, 0, false],
  ];
  for (const [state, windows, expected] of cases) {
    assert.equal(AnswerLogic.sessionsStillAttached(state, windows), expected, JSON.stringify([state, windows]));
  }
});

test('volume clamping', () => {
  assert.deepEqual(['50', '150', '-3', 'abc', '', '99.6'].map(AnswerLogic.clampVolume), [50, 100, 0, 0, 0, 100]);
});
