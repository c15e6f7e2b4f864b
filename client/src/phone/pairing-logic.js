// Rules of the wireless pairing dialogs: checks of the typed code and pairing address, of the
// bridge's QR and status answers, and the generation counters that make late answers harmless.

const isObject = (v) => !!v && typeof v === 'object' && !Array.isArray(v);
const text = (v) => (typeof v === 'string' && v ? v : null);

export const PairingLogic = {
  kPollMs: 2500,
  // The bridge keeps a QR pairing for two minutes.
  kQrLifetimeMs: 120000,
  // The IP dialog stays open this long after "Terhubung." so the user sees it.
  kCloseAfterConnectMs: 700,

  kCodeText: 'Kode penyandingan harus 6 digit.',
  kAddressText: 'Masukkan IP:Port penyandingan yang valid.',
  kInvalidQrText: 'QR tidak valid. Perbarui penghubung Calvorinth.',
  kEndedText: 'QR kedaluwarsa. Buat QR baru.',

  // The typed code and pairing address, trimmed, or the text that refuses them. The code is
  // checked first: it is what the user most often mistypes.
  pairInput(code, address) {
    const c = String(code ?? '').trim();
    const a = String(address ?? '').trim();
    if (!/^[0-9]{6}$/.test(c)) return { error: PairingLogic.kCodeText };
    if (!/^[0-9]{1,3}(\.[0-9]{1,3}){3}:[0-9]{2,5}$/.test(a)) return { error: PairingLogic.kAddressText };
    return { code: c, endpoint: a };
  },

  // The id of a start answer, whatever the rest holds (so that an abandoned start can still be
  // cancelled at the bridge), or null.
  startId(answer) {
    return isObject(answer) ? text(answer.id) : null;
  },

  // {id, qr} of a usable start answer, or null. The image must be a base-64 SVG data URL: the
  // page shows nothing else from the bridge as an image.
  startAnswer(answer) {
    if (!isObject(answer) || !text(answer.id)) return null;
    if (typeof answer.qr !== 'string' || !/^data:image\/svg\+xml;base64,[A-Za-z0-9+/]+={0,2}$/.test(answer.qr)) return null;
    return { id: answer.id, qr: answer.qr };
  },

  // What a status answer means: paired (with the host and, when known, the connection address),
  // ended (with the text to show), or still waiting.
  statusOutcome(answer) {
    const state = isObject(answer) ? answer.state : undefined;
    if (state === 'paired') return { kind: 'paired', host: text(answer.host), endpoint: text(answer.endpoint) };
    if (state === 'failed' || state === 'expired') return { kind: 'ended', text: text(answer.message) || PairingLogic.kEndedText };
    return { kind: 'waiting' };
  },

  expired(now, deadline) {
    return now >= deadline;
  },
};

// A generation counter: next() starts a new generation and returns its token; an answer whose
// token is no longer current() belongs to an abandoned attempt.
export function generationCounter() {
  let value = 0;
  return {
    next() { value += 1; return value; },
    current(token) { return token === value; },
    get value() { return value; },
  };
}
