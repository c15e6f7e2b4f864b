// The session socket's rules: what a close leads to, key-frame spacing, the socket address.
import { VideoCodec } from '../media/video-pipe.js';

export const LinkLogic = {
  kMaxRetries: 4,

  // What a close event of the session socket leads to.
  afterClose(code, retries) {
    if (code === 1011) return { kind: 'ended' };
    if (retries < LinkLogic.kMaxRetries) return { kind: 'retry', delay: 1000 * Math.pow(2, retries) };
    return { kind: 'exhausted' };
  },

  // At most one key-frame request per 1 500 ms; later ones inside the interval are dropped.
  keySpacer(intervalMs = VideoCodec.kKeyRequestSpacingMs) {
    return VideoCodec.spacer(intervalMs);
  },

  socketUrl(base, id, token) {
    return base.replace(/^http/, 'ws') + '/ws/' + encodeURIComponent(id) + '?token=' + encodeURIComponent(token);
  },
};
