// The terminal view's own texts in both page languages, and the help text laid out for the
// terminal's width. Indonesian while the page language is "id", English otherwise; callers ask
// at the moment a text is shown, so a language change applies to the next line printed.

// key -> [Indonesian, English]. Texts the terminal only ever says in English carry it twice.
const texts = {
  banner: ['Terminal ADB Calvorinth', 'Calvorinth ADB terminal'],
  bannerHint: ['Ketik /help untuk panduan dan contoh perintah.', 'Type /help for commands and examples.'],
  connecting: ['Menghubungkan…', 'Connecting…'],
  closedStatus: ['Terputus · sambungkan ulang', 'Disconnected · reconnect'],
  ended: ['Sesi terminal berakhir. Gunakan /reconnect.', 'Terminal session ended. Use /reconnect.'],
  failedStatus: ['Terminal gagal terhubung', 'Terminal connection failed'],
  phoneGone: ['HP tidak terhubung.', 'Phone is disconnected.'],
  processing: ['Memproses APK…', 'Processing APK…'],
  uploading: ['Mengunggah', 'Uploading'],
  installingApk: ['Memasang di HP…', 'Installing on the phone…'],
  uploadCancelled: ['Unggahan dibatalkan.', 'Upload cancelled.'],
  disconnected: ['Terputus', 'Disconnected'],
  desktopInstalled: [
    'Calvorinth.apk terpasang. Klik Mirror Desktop Screen, lalu Buka di HP.',
    'Calvorinth.apk installed. Click Mirror Desktop Screen, then Open on phone.',
  ],
  uninstallPrefix: ['Hapus aplikasi ', 'Uninstall '],
  desktopArgs: ['Use /install-desktop without arguments.', 'Use /install-desktop without arguments.'],
  installArgs: ['Use /install, then select APK files.', 'Use /install, then select APK files.'],
  uninstallUsage: ['Usage: /uninstall com.example.app [-k]', 'Usage: /uninstall com.example.app [-k]'],
  unknownCommand: [
    'Use /help for Calvorinth commands. Type Android commands directly in the shell.',
    'Use /help for Calvorinth commands. Type Android commands directly in the shell.',
  ],
  invalidPackage: ['Invalid Android package name.', 'Invalid Android package name.'],
  busy: ['Another APK operation is running.', 'Another APK operation is running.'],
  apkLimit: ['Select 1–64 APK files, at most 512 MiB total.', 'Select 1–64 APK files, at most 512 MiB total.'],
  installFailed: ['Install failed.', 'Install failed.'],
};

export function terminalText(key, language) {
  const pair = texts[key];
  if (!pair) throw new Error('no terminal text ' + key);
  return language === 'id' ? pair[0] : pair[1];
}

export function shellExitedText(code) {
  return 'Shell exited (' + code + '). /reconnect';
}

export function uninstallQuestion(packageName, keepData, language) {
  return terminalText('uninstallPrefix', language) + packageName + (keepData ? ' (keep data)?' : ' (including app data)?');
}

// -- help --

// [English, Indonesian] for every line of the guide.
const help = {
  title: ['Calvorinth terminal help', 'Panduan terminal Calvorinth'],
  intro: ['Type Android commands directly in the shell.', 'Ketik perintah Android langsung di shell.'],
  commands: [
    ['/help', 'Show this guide', 'Tampilkan panduan'],
    ['/install-desktop', 'Install Calvorinth.apk for phone', 'Pasang Calvorinth.apk untuk HP'],
    ['/install', 'Select APKs or split APKs', 'Pilih APK atau APK split'],
    ['/uninstall com.example.app [-k]', 'Remove app; -k keeps data', 'Hapus aplikasi; -k menyimpan data'],
    ['/packages', 'List installed packages', 'Daftar paket terpasang'],
    ['/clear', 'Clear display', 'Bersihkan tampilan'],
    ['/reconnect', 'Start a fresh shell', 'Mulai shell baru'],
    ['/disconnect', 'Close terminal', 'Tutup terminal'],
  ],
  examplesTitle: ['Shell examples', 'Contoh perintah shell'],
  examples: [
    ['ls -la /sdcard', 'List files', 'Lihat berkas'],
    ['getprop ro.product.model', 'Device model', 'Model perangkat'],
    ['pm list packages', 'List packages', 'Daftar paket'],
    ['dumpsys battery', 'Battery information', 'Informasi baterai'],
    ['logcat -v time', 'Live logs; Ctrl+C to stop', 'Log langsung; Ctrl+C untuk berhenti'],
    ['am start -a android.settings.SETTINGS', 'Open Android settings', 'Buka pengaturan Android'],
    ['input keyevent 3', 'Go to phone home screen', 'Ke layar utama HP'],
  ],
  notesTitle: ['Controls and notes', 'Kontrol dan catatan'],
  notes: [
    ['Ctrl+C: stop. Tab: complete. Up/down arrows: history.', 'Ctrl+C: berhenti. Tab: lengkapi. Panah atas/bawah: riwayat.'],
    ['Use the Calvorinth command field while a shell process is running.', 'Gunakan kolom Perintah Calvorinth ketika proses shell masih berjalan.'],
    ['Install: up to 64 APKs / 512 MiB. Base and splits must share the same app and version.', 'Install: maksimal 64 APK / 512 MiB. Base dan split harus satu aplikasi dan versi.'],
    ['Commands follow Android ADB permissions. Uninstall can remove app data.', 'Perintah mengikuti izin ADB Android. Uninstall dapat menghapus data aplikasi.'],
  ],
};

// Greedy wrapping at blanks; a word longer than the width keeps a line of its own.
export function wrapText(text, width) {
  const lines = [];
  let line = '';
  for (const word of String(text).split(' ').filter((w) => w !== '')) {
    if (line && line.length + 1 + word.length > width) {
      lines.push(line);
      line = word;
    } else {
      line = line ? line + ' ' + word : word;
    }
  }
  lines.push(line);
  return lines;
}

// Two columns (key padded to the longest key, label wrapped beside it) when the label keeps at
// least 24 columns, else every key on its own line with its label indented below.
function tableLines(rows, width) {
  const longest = Math.max(...rows.map(([key]) => key.length));
  const lines = [];
  if (width - longest - 6 >= 24) {
    const indent = ' '.repeat(longest + 4);
    for (const [key, label] of rows) {
      const wrapped = wrapText(label, width - indent.length);
      lines.push('  ' + key.padEnd(longest) + '  ' + wrapped[0]);
      for (const more of wrapped.slice(1)) lines.push(indent + more);
    }
  } else {
    for (const [key, label] of rows) {
      lines.push('  ' + key);
      for (const part of wrapText(label, width - 4)) lines.push('    ' + part);
    }
  }
  return lines;
}

// The guide that /help prints, lines joined by "\n", for a terminal of `columns` columns.
export function formatTerminalHelp(language, columns) {
  const at = language === 'id' ? 1 : 0;
  const columnsNumber = Number.isFinite(columns) ? Math.floor(columns) : 80;
  const width = Math.min(160, Math.max(24, columnsNumber - 2));
  const paragraph = (pair) => wrapText(pair[at], width);
  const rows = (list) => tableLines(list.map((row) => [row[0], row[1 + at]]), width);
  return [
    ...paragraph(help.title), '', ...paragraph(help.intro), '',
    ...rows(help.commands),
    '', ...paragraph(help.examplesTitle), '', ...rows(help.examples),
    '', ...paragraph(help.notesTitle), '', ...help.notes.flatMap(paragraph),
  ].join('\n');
}
