// Where a window's sound is, for its title bar: the bridge gives sound to one session at a time.

// { icon, label } for `win` among all open `windows`.
export function soundBadge(win, windows) {
  if (win.audio) return { icon: 'sound', label: 'Suara diputar di sini' };
  for (const other of windows) {
    if (other !== win && other.audio && !other.closed) return { icon: 'mute', label: 'Suara di jendela lain' };
  }
  return { icon: 'mute', label: 'Tanpa suara' };
}
