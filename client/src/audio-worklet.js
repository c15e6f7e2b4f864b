// The audio worklet module: registers the phone's PCM player on the audio rendering thread.
import { PhonePCM } from './media/phone-pcm.js';

if (typeof registerProcessor === 'function') registerProcessor('phone-pcm', PhonePCM);
