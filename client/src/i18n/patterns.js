// Pattern rules for texts with variable parts, tried in order when the dictionary has no entry.
// Each build gets the match and `part`, which translates an embedded message (a bridge's error,
// a nested status) through the same rules; names, endpoints and numbers are kept as they are.

// A window's name in a text: an app's name stays as the phone gives it; the page's own window
// label (phone mirroring) is the page's text.
const windowName = (name) => (name === 'Mirroring HP' ? 'Phone mirroring' : name);
// "1 app", "2 apps": Indonesian counts need no plural.
const counted = (n, one, many) => n + ' ' + (n === '1' ? one : many);

export const patterns = [
  [/^Pengaturan langsung gagal: (.*)$/is, (m, part) => 'Live settings failed: ' + part(m[1])],
  // The settings form's own message names the field; the rest is fixed text.
  [/^Nilai tidak valid: (\w+)\. Periksa batas, ukuran genap, dan total piksel\.$/i, (m) => 'Invalid value: ' + m[1] + '. Check the limits, even sizes and the total pixel count.'],
  [/^Nilai tidak valid: (.*)$/is, (m, part) => 'Invalid value: ' + part(m[1])],
  [/^Calvorinth — Ruang kerja Android$/i, () => 'Calvorinth — Android Workspace'],
  [/^(\d+) aplikasi · diproses di HP$/i, (m) => counted(m[1], 'app', 'apps') + ' · running on phone'],
  [/^(\d+) aplikasi terbaca\. Pilih aplikasi untuk membuka sesi\.$/i, (m) => counted(m[1], 'app', 'apps') + ' found. Choose an app to start.'],
  [/^(\d+) perangkat terdeteksi\. HP yang sedang terhubung tetap digunakan\.$/i, (m) => counted(m[1], 'device', 'devices') + ' found. The current phone connection is kept.'],
  [/^Terhubung · (.*)$/is, (m) => 'Connected · ' + m[1]],
  [/^HP ditemukan dan terhubung: (.*)$/is, (m) => 'Phone found and connected: ' + m[1]],
  [/^Pencarian gagal: (.*)$/is, (m, part) => 'Search failed: ' + part(m[1])],
  [/^Penghubung belum siap: (.*)$/is, (m, part) => 'Bridge not ready: ' + part(m[1])],
  [/^Baterai HP (\d+)%(.*)$/is, (m) => 'Phone Battery ' + m[1] + '%' + (m[2] ? ' · Charging' : '')],
  // Before "Layar …": the full-screen failure is not a screen's name.
  [/^Layar penuh: (.*)$/is, (m, part) => 'Full screen: ' + part(m[1])],
  [/^Layar (.*)$/is, (m) => 'Screen ' + windowName(m[1])],
  [/^Kontrol (.*)$/is, (m) => 'Controls ' + windowName(m[1])],
  [/^Tampilkan (.*)$/is, (m) => 'Show ' + windowName(m[1])],
  [/^Minimalkan (.*)$/is, (m) => 'Minimise ' + windowName(m[1])],
  [/^Ubah ukuran (.*)$/is, (m) => 'Resize ' + windowName(m[1])],
  [/^Menyiapkan layar virtual di HP…$/i, () => 'Preparing virtual display on phone…'],
  [/^Sambungan browser terputus\..*$/is, () => 'Browser connection lost. Reconnecting to the same session…'],
  [/^Menyambung ulang (.*)$/is, (m) => 'Reconnecting ' + windowName(m[1])],

  // The bridge's texts that name the scrcpy server's version, and a session's failure with the
  // note that the phone's screen may still be off.
  [/^Komponen vendor\/scrcpy-server-v([\d.]+) tidak ditemukan\. Ekstrak seluruh paket ZIP\.$/i,
    (m) => 'The component vendor/scrcpy-server-v' + m[1] + ' was not found. Extract the whole ZIP package.'],
  [/^Versi server scrcpy di HP \(([\d.]+)\) tidak cocok dengan penghubung \(([\d.]+)\)\. Pasang ulang paket Calvorinth\.$/i,
    (m) => 'The scrcpy server on the phone is version ' + m[1] + ', the bridge speaks version ' + m[2] + '. Reinstall the Calvorinth package.'],
  [/^(.+) Layar HP mungkin masih mati\. Tekan tombol daya HP\.$/is,
    (m, part) => part(m[1]) + ' The phone\'s screen may still be off. Press the phone\'s power button.'],

  // Texts built by the page's scripts around a name or a message.
  [/^(.*) · belum tersambung$/is, (m, part) => part(m[1]) + ' · not connected yet'],
  [/^HP Android · (.*)$/is, (m) => 'Android phone · ' + m[1]],
  [/^Terhubung ke (.*)\. Menunggu video Android…$/is, (m) => 'Connected to ' + m[1] + '. Waiting for Android video…'],
  [/^Tidak dapat membuka ulang: (.*) Jika IP\/port berubah, tutup sesi lama dan hubungkan ke alamat baru\. Jika server dimulai ulang, Ctrl\+F5\.$/is,
    (m, part) => 'Cannot reopen: ' + part(m[1]) + ' If the IP or port changed, close the old session and connect to the new address. If the server was restarted, press Ctrl+F5.'],
  [/^Tidak dapat membuka ulang: (.*)$/is, (m, part) => 'Cannot reopen: ' + part(m[1])],
  [/^Decoder video: (.*)\. Tutup dan buka ulang sesi\.$/is, (m, part) => 'Video decoder: ' + part(m[1]) + '. Close and reopen the session.'],
  [/^Audio Opus: (.*)\. Buka kontrol suara untuk memakai PCM\.$/is, (m, part) => 'Opus audio: ' + part(m[1]) + '. Open the sound controls to use PCM.'],
  [/^AudioWorklet belum tersedia; memakai jalur audio cadangan\. (.*)$/is, (m, part) => 'AudioWorklet is not available yet; using the fallback audio path. ' + part(m[1])],
  [/^Jendela ditutup\. Jika sesi di HP belum berakhir, periksa bridge\.log\.(?: (.*))?$/is,
    (m, part) => 'Window closed. If the session on the phone has not ended, check bridge.log.' + (m[1] ? ' ' + part(m[1]) : '')],
  [/^Pesan penghubung tidak dapat dibaca\. (.*)$/is, (m, part) => 'A message from the bridge could not be read. ' + part(m[1])],
  [/^Memakai video cadangan: (.*)$/is, (m, part) => 'Using fallback video: ' + part(m[1])],
  [/^Pemrosesan media: (.*)$/is, (m, part) => 'Media processing: ' + part(m[1])],
  [/^(Audio|Video): (.*)$/is, (m, part) => m[1] + ': ' + part(m[2])],
  [/^(.+) ditutup\.$/is, (m) => m[1] + ' closed.'],
  [/^(.+) tidak ada lagi di HP\.$/is, (m) => m[1] + ' is no longer on the phone.'],

  // The bridge's messages with a detail appended.
  [/^ADB tidak memberi port sesi: (.*)$/is, (m) => 'ADB gave no session port: ' + m[1]],
  [/^Codec video Android tidak sesuai: (.*)$/is, (m) => 'Android video codec does not match: ' + m[1]],
  [/^Daftar aplikasi belum dapat dibaca\.(?: (.*))?$/is, (m) => 'The app list could not be read yet.' + (m[1] ? ' ' + m[1] : '')],
  [/^Tidak dapat terhubung ke (\S+)\. Periksa IP:Port di menu Wireless debugging HP dan pastikan HP dan PC memakai Wi-Fi yang sama\.$/i,
    (m) => 'Could not connect to ' + m[1] + '. Check the IP:Port in the phone\'s Wireless debugging menu and make sure the phone and the PC use the same Wi-Fi.'],
  [/^HP belum siap\.(?: (.*))?$/is, (m) => 'The phone is not ready yet.' + (m[1] ? ' ' + m[1] : '')],
  [/^Saluran HP terputus\. Gunakan Buka ulang sesi\. (.*)$/is, (m, part) => 'The phone channel was cut. Use Reopen session. ' + part(m[1])],
  [/^Penyiapan ADB gagal: (.*) Unduh manual: (\S+)$/is, (m, part) => 'ADB set-up failed: ' + part(m[1]) + ' Manual download: ' + m[2]],
];
