// The decoding worker of one app window: it draws the window's stream on the offscreen canvas
// the page hands over, and answers every packet with an acknowledgement.
import { VideoCodec, H264Pipe, nextTask } from './media/video-pipe.js';

if (typeof WorkerGlobalScope !== 'undefined' && typeof self !== 'undefined' && self instanceof WorkerGlobalScope) {
  let canvas = null;
  let context = null;
  let pipe = null;
  let hidden = false;
  const mayRequest = VideoCodec.spacer(VideoCodec.kKeyRequestSpacingMs);

  const requestKey = () => {
    if (mayRequest(performance.now())) self.postMessage({ type: 'reset' });
  };

  const schedule = nextTask();

  const makePipe = () => new H264Pipe({
    schedule,
    createDecoder: (init) => new VideoDecoder(init),
    makeChunk: (init) => new EncodedVideoChunk(init),
    requestKey,
    configIncomplete: () => { throw new Error('Konfigurasi H.264 belum lengkap.'); },
    decodeError: (text) => self.postMessage({ type: 'codecError', message: text }),
    isHidden: () => hidden,
    painted: () => self.postMessage({ type: 'painted' }),
    frame: (frame) => {
      if (canvas.width !== frame.displayWidth || canvas.height !== frame.displayHeight) {
        canvas.width = frame.displayWidth;
        canvas.height = frame.displayHeight;
        self.postMessage({ type: 'dimensions', width: canvas.width, height: canvas.height });
      }
      context.drawImage(frame, 0, 0, canvas.width, canvas.height);
    },
  });

  self.onmessage = (event) => {
    const m = event.data || {};
    if (m.type === 'init') {
      try {
        if (typeof VideoDecoder !== 'function') throw new Error('VideoDecoder tidak tersedia di Worker.');
        canvas = m.canvas;
        context = canvas.getContext('2d', { alpha: false });
        pipe = makePipe();
      } catch (error) {
        self.postMessage({ type: 'fallback', message: error && error.message ? error.message : String(error) });
      }
      return;
    }
    try {
      if (!pipe) return;
      if (m.type === 'packet') pipe.handle(new Uint8Array(m.buffer));
      else if (m.type === 'size') {
        pipe.dropConfig();
        pipe.paintedSinceConfig = false;
        if (Number.isInteger(m.width) && Number.isInteger(m.height) && m.width > 0 && m.height > 0) {
          canvas.width = m.width;
          canvas.height = m.height;
        }
      } else if (m.type === 'visibility') {
        hidden = !m.visible;
        if (hidden) { pipe.keyNeeded = true; if (pipe.configured()) pipe.decoder.reset(); } else requestKey();
      } else if (m.type === 'reset') {
        pipe.close();
      }
    } catch (error) {
      self.postMessage({ type: 'codecError', message: error && error.message ? error.message : String(error) });
      requestKey();
    } finally {
      if (m.type === 'packet') self.postMessage({ type: 'ack' });
    }
  };
}
