// The desktop mirror dialog's rules without a document: what a status answer shows, the
// language the viewer app is opened in, the small print for the bridge's platform, and the
// stop request sent while the page goes away.

// Starting waits for the desktop host, the reverse tunnel and the viewer app on the phone.
export const kStartTimeoutMs = 45000;
// The terminal's helper command that installs the viewer app.
export const kInstallCommand = '/install-desktop';

// The bridge knows only these two; the page's language is one of them or not set at all.
export function startLanguage(language) {
  return language === 'id' ? 'id' : 'en';
}

// What the dialog shows for a status answer: the notice (a text key or the bridge's own
// reason), the install hint with its command and button, and the open and stop buttons.
// A bridge that cannot share its desktop offers nothing but checking again.
export function statusView(answer) {
  const platform = answer && typeof answer.platform === 'string' ? answer.platform : '';
  if (answer && answer.supported === false) {
    const reason = typeof answer.reason === 'string' && answer.reason.trim() ? answer.reason : '';
    return {
      platform, notice: reason ? { text: reason } : { key: 'notWindows' }, install: false, open: false, stop: false,
    };
  }
  const installed = !!answer && answer.installed === true;
  const active = !!answer && answer.active === true;
  // Another app under the viewer's name: only reinstalling helps, nothing opens it.
  if (installed && answer.verified === false) {
    return { platform, notice: { key: 'foreign' }, install: true, open: false, stop: active };
  }
  const key = !installed ? 'notInstalled' : active ? 'active' : 'installed';
  return { platform, notice: { key }, install: !installed, open: installed, stop: active };
}

// The dialog's small print as the markup writes it: Indonesian (the localisation layer shows
// it in the page's language), worded for Windows.
export const kSmallPrint = 'HP akan menampilkan monitor utama Windows dan dapat mengendalikan mouse serta keyboard selama sesi aktif. Hentikan sesi dari sini atau tombol Disconnect di HP.';

// The small print names the PC's system; the page ships it worded for Windows.
export function platformSmallPrint(text, platform) {
  return platform === 'Linux' ? String(text).replace(/\bWindows\b/g, 'Linux') : String(text);
}

// The request that ends sharing when the page goes away: kept alive past the page, across
// origins to the loopback bridge. None without a token, which the bridge would refuse.
export function leavingStopRequest(base, token) {
  if (!token) return null;
  return {
    url: base + '/api/desktop-mirror/stop',
    init: {
      method: 'POST',
      keepalive: true,
      mode: 'cors',
      targetAddressSpace: 'loopback',
      headers: { 'X-Session': token, 'Content-Type': 'application/json' },
      body: '{}',
    },
  };
}
