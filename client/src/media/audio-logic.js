// Audio sample arithmetic: Opus channel count, sample conversion, fallback scheduling.

export const AudioLogic = {
  // Opus channel count from the identification header (byte 9), 2 when too short.
  opusChannels(description) {
    return description.length > 9 ? description[9] : 2;
  },

  floatToInt16Interleaved(left, right) {
    const out = new Int16Array(left.length * 2);
    for (let i = 0; i < left.length; i++) {
      out[2 * i] = Math.max(-32768, Math.min(32767, Math.round(left[i] * 32768)));
      out[2 * i + 1] = Math.max(-32768, Math.min(32767, Math.round(right[i] * 32768)));
    }
    return out;
  },

  // Next start time of the scheduled fallback path; `restart` when the schedule was lost.
  schedule(nextStart, now) {
    if (!(nextStart >= now) || nextStart > now + 0.3) return { start: now + 0.05, restart: true };
    return { start: nextStart, restart: false };
  },
};
