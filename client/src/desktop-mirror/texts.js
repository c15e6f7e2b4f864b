// The desktop mirror dialog's notices in both page languages: Indonesian while the page
// language is "id", English otherwise. Callers ask at the moment a notice is shown.

// key -> [Indonesian, English]
const texts = {
  checking: ['Memeriksa aplikasi di HP…', 'Checking the phone app…'],
  notWindows: ['Fitur ini memerlukan Calvorinth di Windows 10/11.', 'This feature requires Calvorinth on Windows 10/11.'],
  active: ['Berbagi desktop aktif. Buka Calvorinth di HP.', 'Desktop sharing is active. Open Calvorinth on the phone.'],
  installed: [
    'Calvorinth.apk terpasang. Pilih Buka di HP, lalu gunakan Mirror Desktop Screen pada HP.',
    'Calvorinth.apk is installed. Choose Open on phone to view and control the desktop.',
  ],
  notInstalled: ['Calvorinth.apk belum terpasang di HP ini.', 'Calvorinth.apk is not installed on this phone.'],
  foreign: [
    'Aplikasi Calvorinth di HP ini bukan yang disediakan PC ini. Hapus dari HP, lalu pasang lagi dengan /install-desktop di ADB Terminal.',
    'The Calvorinth app on this phone is not the one this PC provides. Uninstall it from the phone, then install it again using /install-desktop in ADB Terminal.',
  ],
  opening: ['Membuka Calvorinth di HP…', 'Opening Calvorinth on phone…'],
  started: [
    'Berbagi desktop aktif. Lihat dan kendalikan PC melalui Calvorinth di HP.',
    'Desktop sharing is active. View and control the PC through Calvorinth on the phone.',
  ],
};

export function mirrorText(key, language) {
  const pair = texts[key];
  if (!pair) throw new Error('no desktop mirror text ' + key);
  return language === 'id' ? pair[0] : pair[1];
}
