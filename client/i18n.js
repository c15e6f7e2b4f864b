'use strict';
// Localisation layer. The markup and every script write Indonesian; this layer rewrites
// text nodes and the title / aria-label / placeholder attributes after they change.
// English is the default display language.

const I18nText = (() => {
  // Indonesian source text -> English. Keys are compared normalised (see key()).
  const entries = [
    ['Berbagi desktop ke HP', 'Share desktop to phone'],
    ['Mirror Desktop Screen', 'Mirror Desktop Screen'],
    ['Install melalui Terminal ADB', 'Install through ADB Terminal'],
    ['Buka di HP', 'Open on phone'],
    ['Hentikan berbagi', 'Stop sharing'],
    ['Periksa lagi', 'Check again'],
    ['Buka Calvorinth Offline', 'Open Calvorinth Offline'],
    ['Tanpa internet', 'Without internet'],
    ['Terminal ADB', 'ADB Terminal'],
    ['Sambungkan ulang', 'Reconnect'],
    ['Terminal dan APK', 'Terminal and APK'],
    ['Calvorinth tersambung. Menyiapkan halaman…', 'Calvorinth connected. Preparing the page…'],
    ['Putar aplikasi', 'Rotate app'],
    ['Putar ke landscape', 'Rotate to landscape'],
    ['Putar ke portrait', 'Rotate to portrait'],
    ['Orientasi mirroring mengikuti HP', 'Mirroring orientation follows the phone'],
    ['Mirroring layar HP', 'Phone screen mirroring'],
    ['Mirroring HP', 'Phone mirroring'],
    ['Menyiapkan tampilan layar HP…', 'Preparing the phone screen…'],
    ['Koneksi terputus', 'Connection lost'],
    ['Muat ulang halaman', 'Reload page'],
    ['Ruang kerja Android', 'Android workspace'],
    ['Tata jendela', 'Arrange Windows'],
    ['Ruang kendali', 'Control Center'],
    ['Perangkat dan pengaturan.', 'Devices and settings.'],
    ['Perangkat', 'Device'],
    ['Pengaturan', 'Settings'],
    ['Penghubung lokal', 'Local Bridge'],
    ['Buka Calvorinth di PC ini', 'Open Calvorinth on this PC'],
    ['Koneksi nirkabel', 'Wireless connection'],
    ['HP Android Anda', 'Your Android phone'],
    ['Gunakan jaringan Wi-Fi yang sama.', 'Use the same Wi-Fi network.'],
    ['Cari perangkat', 'Find Devices'],
    ['Hubungkan HP terpilih', 'Connect selected phone'],
    ['Sandingkan lewat QR', 'Pair with QR'],
    ['Sandingkan dengan IP', 'Pair with IP'],
    ['Hubungkan HP', 'Connect phone'],
    ['Belum terhubung', 'Not connected'],
    ['Pulihkan sesi sebelumnya', 'Restore previous sessions'],
    ['Kode untuk website Cloudflare', 'Code for the Cloudflare website'],
    ['Salin kode penghubung', 'Copy bridge code'],
    ['Bahasa', 'Language'],
    ['Bahasa Tampilan', 'Display language'],
    ['Indonesia', 'Indonesian'],
    ['Inggris', 'English'],
    ['Panduan instalasi', 'Installation guide'],
    ['Aktivitas', 'Activity'],
    ['Mesin di HP · kontrol di sini', 'Engine on the phone · control here'],
    ['Unduh diagnosis', 'Download diagnostics'],
    ['Satu HP, ruang lebih luas', 'One phone, more room'],
    ['Lebih leluasa.', 'More room to work.'],
    ['Tetap dari HP Anda.', 'Still from your phone.'],
    ['Install Calvorinth', 'Install Calvorinth'],
    ['Sudah terpasang?', 'Already installed?'],
    ['Buka Calvorinth', 'Open Calvorinth'],
    ['Hubungkan perangkat →', 'Connect a device →'],
    ['Pilih aplikasi →', 'Choose an app →'],
    ['Tanpa emulator · Wi-Fi lokal · Layar virtual', 'No emulator · Local Wi-Fi · Virtual display'],
    ['Aplikasi Anda', 'Your apps'],
    ['Muat aplikasi dari HP', 'Load apps from the phone'],
    ['Muat daftar', 'Refresh Apps'],
    ['Perangkat dan koneksi →', 'Devices and connection →'],
    ['Suara desktop', 'Desktop sound'],
    ['Volume desktop', 'Desktop volume'],
    ['Aktifkan suara', 'Unmute sound'],
    ['Bisukan suara', 'Mute sound'],
    ['Mulai menggunakan Calvorinth', 'Getting started with Calvorinth'],
    ['Pasang penghubung di PC', 'Install the bridge on the PC'],
    ['Aktifkan Wireless debugging di HP', 'Enable Wireless debugging on the phone'],
    ['Sandingkan satu kali', 'Pair once'],
    ['Hubungkan dan buka aplikasi', 'Connect and open apps'],
    ['Pemakaian berikutnya', 'Next time'],
    ['Jika koneksi atau ikon bermasalah', 'If the connection or icons misbehave'],
    ['Buka pengaturan perangkat', 'Open device settings'],
    ['Semua aplikasi', 'All apps'],
    ['Layar penuh', 'Full Screen'],
    ['Keluar layar penuh', 'Exit full screen'],
    ['Kontrol suara desktop', 'Desktop Sound Controls'],
    ['Kontrol ruang kerja', 'Workspace controls'],
    ['Tutup panel', 'Close panel'],
    ['Tutup peluncur', 'Close launcher'],
    ['Peluncur aplikasi', 'App launcher'],
    ['Panel kendali', 'Control panel'],
    ['Tutup', 'Close'],
    ['Tutup panduan', 'Close guide'],
    ['Cari di peluncur', 'Search in launcher'],
    ['Cari aplikasi di HP…', 'Search apps on the phone…'],
    ['Kode penghubung lokal', 'Local bridge code'],
    ['Kode penghubung', 'Bridge code'],
    ['HP belum terhubung · Baterai 0%', 'Phone not connected · Battery 0%'],
    ['Data baterai HP belum tersedia · 0%', 'Phone battery data not available yet · 0%'],
    ['Minimalkan ke dock', 'Minimise to dock'],
    ['Maksimalkan jendela', 'Maximise window'],
    ['Pulihkan ukuran', 'Restore size'],
    ['Tutup sesi aplikasi', 'Close app session'],
    ['Buka ulang sesi', 'Reopen session'],
    ['Gunakan PCM', 'Use PCM'],
    ['Suara aktif. Menunggu interaksi untuk izin audio browser.', 'Sound is on. Waiting for an interaction to get the browser\'s audio permission.'],
    ['Menghubungkan…', 'Connecting…'],
    ['Mencari perangkat melalui ADB dan Wi-Fi lokal…', 'Searching for devices through ADB and local Wi-Fi…'],
    ['HP terdeteksi. Gunakan QR untuk penyandingan pertama.', 'Phone detected. Use QR for the first pairing.'],
    ['Membaca aplikasi yang terpasang di HP…', 'Reading the apps installed on the phone…'],
    ['HP terhubung. Membaca daftar aplikasi…', 'Phone connected. Reading the app list…'],
    ['Hubungkan HP dahulu.', 'Connect a phone first.'],
    ['Calvorinth tersambung tanpa salin kode. Membaca perangkat…', 'Calvorinth connected without copying a code. Reading devices…'],
    ['Kebijakan Privasi', 'Privacy Policy'],
    ['Calvorinth · Diperbarui 2 November 2026', 'Calvorinth · Updated 2 November 2026'],
    ['Tentang kebijakan ini', 'About this policy'],
    ['Data yang digunakan', 'Data we use'],
    ['Aliran data', 'Data flow'],
    ['Data yang disimpan', 'Data that is stored'],
    ['Layanan pihak ketiga', 'Third-party services'],
    ['Kontrol Anda', 'Your controls'],
    ['Keamanan dan pembaruan', 'Security and updates'],
    ['Geser jendela; klik dua kali untuk perbesar/pulihkan', 'Drag the window; double-click to maximise or restore'],
    ['Tarik untuk mengubah ukuran jendela', 'Drag to resize the window'],
    ['Membuka ulang layar virtual; pekerjaan yang belum disimpan dapat terpengaruh', 'Reopens the virtual display; unsaved work may be affected'],
    ['Buka ulang sesi menggunakan audio PCM', 'Reopen the session with PCM audio'],
    ['Pulihkan susunan jendela', 'Pulihkan susunan jendela'],
    ['Catatan', 'Note'],
    ['Sesi dimulai. Klik layar aplikasi untuk menggunakan keyboard.', 'Session started. Click the app screen to use the keyboard.'],
    ['Mulai dengan menghubungkan HP yang sudah disandingkan. Tutup scrcpy lama sebelum membuka sesi.', 'Start by connecting a paired phone. Close any old scrcpy before opening a session.'],
    ['Aktifkan Wireless debugging untuk menemukan HP di jaringan yang sama.', 'Enable Wireless debugging to find the phone on the same network.'],
    ['HP tersanding dicari otomatis. Untuk penyandingan pertama, gunakan QR tanpa mengetik IP dan kode.', 'Paired phones are found automatically. For the first pairing, use QR without typing an IP and code.'],
    ['Buka kunci HP sebelum memulai. Penghubung lokal dan Wi-Fi harus tetap aktif.', 'Unlock the phone before starting. The local bridge and Wi-Fi must stay on.'],
    ['Koneksi ke HP atau penghubung lokal terputus. Pastikan HP dan Calvorinth tersambung kembali, lalu muat ulang halaman.', 'The connection to the phone or the local bridge was lost. Make sure the phone and Calvorinth are connected again, then reload the page.'],
    ['HP belum terdeteksi. Aktifkan Wireless debugging pada Wi-Fi yang sama. Jika jaringan tidak meneruskan deteksi perangkat, pilih Sandingkan dengan IP.', 'No phone detected yet. Enable Wireless debugging on the same Wi-Fi. If the network does not pass device discovery, choose Pair with IP.'],
    ['Beberapa HP terdeteksi. Pilih perangkat, lalu Hubungkan HP terpilih.', 'Several phones detected. Choose a device, then Connect selected phone.'],
    ['Tidak ada perangkat yang diiklankan jaringan. Sambungan HP yang aktif tetap digunakan.', 'No device is advertised on the network. The active phone connection is kept.'],
    ['HP terdeteksi tetapi belum dapat tersambung. Untuk HP baru, pilih Sandingkan lewat QR. Jika sudah tersanding, pastikan Wireless debugging aktif.', 'Phone detected but it cannot connect yet. For a new phone, choose Pair with QR. If it is already paired, make sure Wireless debugging is on.'],
    ['Buka aplikasi Android di ruang kerja desktop. Gunakan mouse dan keyboard, sementara HP tetap menjadi mesinnya.', 'Open Android apps in a desktop workspace. Use mouse and keyboard while the phone stays the engine.'],
    ['Windows 10/11 · 64-bit. Unduh lalu jalankan installer satu kali. Penghubung berjalan tanpa terminal.', 'Windows 10/11 · 64-bit. Download and run the installer once. The bridge runs without a terminal.'],
    ['Install Calvorinth pada PC ini, lalu buka melalui tombol di bawah. Tidak perlu menyalin kode. Izinkan akses jaringan lokal jika diminta browser.', 'Install Calvorinth on this PC, then open it with the button below. No code to copy. Allow local network access if the browser asks.'],
    ['Tanpa internet, buka halaman lokal pada PC yang menjalankan plugin. HP dan PC harus berada di Wi-Fi yang sama; aktifkan Wireless debugging, lalu gunakan IP:Port HP untuk menyandingkan atau menghubungkan.', 'Without internet, open the local page on the PC that runs the plugin. Phone and PC must be on the same Wi-Fi; enable Wireless debugging, then use the phone\'s IP:Port to pair or connect.'],
    ['Plugin dan ADB harus sudah terpasang. Port pairing berbeda dari port koneksi dan dapat berubah. Tidak perlu membuka port PC ke jaringan.', 'The plugin and ADB must already be installed. The pairing port differs from the connection port and may change. No PC port needs to be opened to the network.'],
    ['Windows 10/11 64-bit · Android 11+ dengan Wireless debugging · Wi-Fi yang sama.', 'Windows 10/11 64-bit · Android 11+ with Wireless debugging · Same Wi-Fi.'],
    ['Jalankan Calvorinth.exe sampai ikon tray muncul. Kembali ke halaman ini, klik Buka Calvorinth, lalu setujui alamat website. Tidak perlu menyalin kode.', 'Run Calvorinth.exe until the tray icon appears. Come back to this page, click Open Calvorinth, then approve the website address. No code to copy.'],
    ['Izinkan browser membuka Calvorinth. Pada penggunaan pertama, setujui alamat website ini di aplikasi Windows. Menunggu penghubung…', 'Allow the browser to open Calvorinth. On first use, approve this website address in the Windows app. Waiting for the bridge…'],
    ['Calvorinth belum tersambung. Jalankan installer, lalu klik Buka Calvorinth. Jika masih gagal, periksa ikon tray dan izin browser.', 'Calvorinth is not connected yet. Run the installer, then click Open Calvorinth. If it still fails, check the tray icon and the browser permission.'],
    ['Penghubung belum diizinkan atau dimulai ulang. Klik Buka Calvorinth, lalu izinkan website ini.', 'The bridge is not authorised yet or was restarted. Click Open Calvorinth, then allow this website.'],
    ['Sambungkan penghubung lokal terlebih dahulu.', 'Connect the local bridge first.'],
    ['Operasi melewati batas waktu. Periksa koneksi dan bridge.log.', 'The operation timed out. Check the connection and bridge.log.'],
    ['Kode penghubung disalin. Tempel hanya pada website Calvorinth milik Anda.', 'Bridge code copied. Paste it only into your own Calvorinth website.'],
    ['Salin kode yang ditampilkan secara manual.', 'Copy the shown code manually.'],
    ['ADB belum ditemukan. Periksa konfigurasi ANDROID_HOME di panduan.', 'ADB was not found. Check the ANDROID_HOME set-up in the guide.'],
    ['Hubungkan HP dan muat daftar aplikasi untuk memakai peluncur.', 'Connect a phone and load the app list to use the launcher.'],
    ['Hubungkan HP melalui panel Perangkat, lalu klik Muat daftar di sini.', 'Connect the phone through the Device panel, then click Refresh Apps here.'],
    ['Browser belum mendukung WebCodecs. Gunakan Chrome atau Edge terbaru di localhost.', 'This browser does not support WebCodecs. Use a recent Chrome or Edge on localhost.'],
    ['Opus belum didukung browser ini; memakai PCM.', 'This browser does not support Opus yet; using PCM.'],
    ['Menyiapkan layar virtual di HP…', 'Preparing virtual display on phone…'],
    ['Sambungan terganggu. Memeriksa apakah sesi dapat dipulihkan…', 'Connection disturbed. Checking whether the session can be recovered…'],
    ['Saluran HP terputus. Periksa Wi-Fi dan port koneksi, lalu gunakan Buka ulang sesi.', 'The phone channel was cut. Check Wi-Fi and the connection port, then use Reopen session.'],
    ['Penyambungan otomatis belum berhasil. Pastikan penghubung aktif dan alamat HP benar, lalu klik Buka ulang sesi. Jika penghubung dimulai ulang, muat ulang halaman.', 'Automatic reconnection did not succeed. Make sure the bridge is running and the phone address is right, then click Reopen session. If the bridge was restarted, reload the page.'],
    ['Sesi baru disiapkan. Posisi aplikasi mengikuti pemulihan Android.', 'New session prepared. The app position follows Android\'s recovery.'],
    ['Tempel otomatis belum tersedia. Fokuskan layar lalu ketik langsung.', 'Automatic paste is not available yet. Focus the screen and type directly.'],
    ['Pemroses audio berhenti; memakai audio cadangan.', 'The audio processor stopped; using fallback audio.'],
    ['Decoder Opus tidak tersedia. Buka kontrol suara untuk memakai PCM.', 'No Opus decoder available. Open the sound controls to use PCM.'],
    ['Header H.264 belum lengkap. Tutup dan buka sesi lagi jika gambar tidak muncul.', 'The H.264 header is incomplete. Close and reopen the session if no picture appears.'],
    ['Jendela ditutup. Pembersihan proses latar di HP belum berhasil; pastikan Wi-Fi dan Wireless debugging masih aktif saat menutup sesi.', 'Window closed. Cleaning up the background process on the phone did not succeed; keep Wi-Fi and Wireless debugging on while closing sessions.'],
    ['Penghubung belum mendukung pembaruan ini. Hentikan Calvorinth lama melalui tray, lalu jalankan Calvorinth.exe terbaru.', 'The bridge does not support this update yet. Stop the old Calvorinth from the tray, then run the latest Calvorinth.exe.'],
    ['Penghubung belum menerapkan pembaruan. Hentikan Calvorinth lama melalui tray, lalu jalankan Calvorinth.exe terbaru.', 'The bridge has not applied the update yet. Stop the old Calvorinth from the tray, then run the latest Calvorinth.exe.'],
    ['Penyandingan belum tersedia pada versi halaman ini.', 'Pairing is not available in this version of the page yet.'],
    ['Terminal ADB belum tersedia pada versi halaman ini.', 'The ADB terminal is not available in this version of the page yet.'],
    ['Berbagi desktop belum tersedia pada versi halaman ini.', 'Desktop sharing is not available in this version of the page yet.'],
    ['Preferensi tampilan dan streaming menyusul. Saat ini sesi memakai pengaturan bawaan.', 'Display and streaming preferences follow later. Sessions use the default settings for now.'],
    ['Mulai ulang sesi ini jika gambar berhenti.', 'Restart this session if the picture stops.'],
    ['Panduan', 'Guide'],
    ['Terhubung.', 'Connected.'],
    ['Jawaban penghubung tidak dapat dibaca.', 'The bridge\'s answer could not be read.'],
    ['Jawaban penghubung tidak lengkap.', 'The bridge\'s answer is incomplete.'],
    ['Pesan penghubung tidak dapat dibaca.', 'A message from the bridge could not be read.'],
    ['Lihat panduan', 'View guide'],
    ['Pasang dan jalankan Calvorinth.exe di PC. Saat website meminta, setujui alamatnya di jendela Calvorinth. Jika ADB belum ada, setujui lisensi Android SDK agar Platform-Tools diunduh.', 'Install and run Calvorinth.exe on the PC. When the website asks, approve its address in the Calvorinth window. If ADB is missing, accept the Android SDK licence so that Platform-Tools can be downloaded.'],
    ['Buka Setelan → Tentang ponsel → ketuk Nomor build tujuh kali. Lalu buka Opsi developer dan aktifkan Wireless debugging.', 'Open Settings → About phone → tap Build number seven times. Then open Developer options and enable Wireless debugging.'],
    ['Di Calvorinth buka Pengaturan → Perangkat, lalu pilih Sandingkan lewat QR atau Sandingkan dengan IP.', 'In Calvorinth open Settings → Device, then choose Pair with QR or Pair with IP.'],
    ['HP tersanding dicari secara otomatis. Jika tidak, klik Cari perangkat, lalu buka aplikasi dari peluncur di dock.', 'Paired phones are found automatically. If not, click Find Devices, then open apps from the launcher in the dock.'],
    ['Buka website lalu Buka Calvorinth. Pastikan ikon Calvorinth ada di tray.', 'Open the website, then Open Calvorinth. Make sure the Calvorinth icon is in the tray.'],
    ['Pastikan HP dan PC berada di Wi-Fi yang sama dan HP tidak terkunci. Jika ikon aplikasi tidak muncul, klik Muat daftar sekali lagi.', 'Make sure the phone and PC are on the same Wi-Fi and the phone is unlocked. If app icons do not appear, click Refresh Apps once more.'],
    ['Setelah memperbarui Calvorinth, hentikan versi lama melalui tray sebelum menjalankan yang baru.', 'After updating Calvorinth, stop the old version from the tray before running the new one.'],
  ];
  const overridesId = { 'back': 'Kembali', 'home': 'Beranda', 'recent apps': 'Aplikasi Terkini', 'install calvorinth': 'Instal Calvorinth' };
  const patterns = [
    [/^Pengaturan langsung gagal: (.*)$/is, (m) => 'Live settings failed: ' + m[1]],
    [/^Nilai tidak valid: (.*)$/is, (m) => 'Invalid value: ' + m[1]],
    [/^Calvorinth — Ruang kerja Android$/i, () => 'Calvorinth — Android Workspace'],
    [/^(\d+) aplikasi · diproses di HP$/i, (m) => m[1] + ' apps · running on phone'],
    [/^(\d+) aplikasi terbaca\. Pilih aplikasi untuk membuka sesi\.$/i, (m) => m[1] + ' apps found. Choose an app to start.'],
    [/^(\d+) perangkat terdeteksi\. HP yang sedang terhubung tetap digunakan\.$/i, (m) => m[1] + ' devices found. The current phone connection is kept.'],
    [/^Terhubung · (.*)$/is, (m) => 'Connected · ' + m[1]],
    [/^HP ditemukan dan terhubung: (.*)$/is, (m) => 'Phone found and connected: ' + m[1]],
    [/^Pencarian gagal: (.*)$/is, (m) => 'Search failed: ' + m[1]],
    [/^Penghubung belum siap: (.*)$/is, (m) => 'Bridge not ready: ' + m[1]],
    [/^Baterai HP (\d+)%(.*)$/is, (m) => 'Phone Battery ' + m[1] + '%' + (m[2] ? ' · Charging' : '')],
    [/^Layar (.*)$/is, (m) => 'Screen ' + m[1]],
    [/^Kontrol (.*)$/is, (m) => 'Controls ' + m[1]],
    [/^Tampilkan (.*)$/is, (m) => 'Show ' + m[1]],
    [/^Ubah ukuran (.*)$/is, (m) => 'Resize ' + m[1]],
    [/^Menyiapkan layar virtual di HP…$/i, () => 'Preparing virtual display on phone…'],
    [/^Sambungan browser terputus\..*$/is, () => 'Browser connection lost. Reconnecting to the same session…'],
    [/^Menyambung ulang (.*)$/is, (m) => 'Reconnecting ' + m[1]],
  ];
  const minor = {
    id: new Set(['dan', 'atau', 'serta', 'dengan', 'untuk', 'dari', 'ke', 'di', 'pada', 'dalam', 'yang', 'tanpa', 'lewat', 'melalui', 'oleh', 'agar', 'sebagai', 'saat']),
    en: new Set(['and', 'or', 'with', 'for', 'from', 'to', 'in', 'on', 'of', 'at', 'by', 'via', 'without', 'the', 'a', 'an']),
  };

  const normalise = (text) => String(text).replace(/\s+/g, ' ').trim();
  const key = (text) => normalise(text).toLowerCase();
  const dictionary = new Map(entries.map(([id, en]) => [key(id), en]));

  function translate(text, language) {
    const source = normalise(text);
    if (language === 'id') return overridesId[source.toLowerCase()] || source;
    const hit = dictionary.get(source.toLowerCase());
    if (hit !== undefined) return hit;
    for (const [pattern, build] of patterns) {
      const m = source.match(pattern);
      if (m) return build(m);
    }
    return source;
  }

  function titleWords(text, language) {
    const value = String(text);
    if (/^\d/.test(value) || ['PCM', 'Opus', 'IP:Port', 'DPI'].includes(value)) return value;
    const small = minor[language === 'id' ? 'id' : 'en'];
    return value.replace(/(^|[\s·→(])([A-Za-z][A-Za-z-]*)/g, (all, before, word, offset) => {
      if (offset > 0 && /\s/.test(before) && small.has(word.toLowerCase())) return before + word.toLowerCase();
      return before + word.charAt(0).toUpperCase() + word.slice(1);
    });
  }

  return { translate, titleWords, normalise, size: dictionary.size };
})();

// ---- DOM wiring -------------------------------------------------------------------------

const CalvorinthI18n = (() => {
  const storageKey = 'calvorinthLanguage';
  let language = 'en';
  try {
    const stored = localStorage.getItem(storageKey);
    if (stored === 'id' || stored === 'en') language = stored;
  } catch (_) { /* storage refused: default language */ }

  const nodeCache = new WeakMap(); // text node -> {source, written}
  const attrCache = new WeakMap(); // element -> {attr: {source, written}}
  const attributes = ['title', 'aria-label', 'placeholder'];
  const skipTags = new Set(['SCRIPT', 'STYLE', 'SVG', 'TIME', 'svg', 'time']);
  const titledSelector = 'button, label, summary, h1, h2, h3, .launcher-heading, .status-label, .eyebrow, #audioMuteLabel, .audio-heading';
  const untitledSelector = '#installGuide, .window-title, .launcher-app, .app-icon';
  let observer = null;
  let scheduled = false;

  function skippedElement(el) {
    return !!(el && el.closest && el.closest('script, style, svg, time, [data-no-i18n], .launcher-app, .window-title, .notice-code'));
  }

  function format(source, element, isAttribute, attr) {
    const translated = I18nText.translate(source, language);
    if (attr === 'placeholder') return translated;
    // App names and packages (launcher entries, window titles, icons) keep their own spelling.
    const exempt = !!(element && element.closest(untitledSelector));
    const titled = !exempt && (isAttribute || !!(element && element.closest(titledSelector)));
    return titled ? I18nText.titleWords(translated, language) : translated;
  }

  function applyText(node) {
    const current = node.nodeValue;
    if (!current.trim()) return;
    let cache = nodeCache.get(node);
    if (!cache || current !== cache.written) {
      cache = { source: current, written: null };
      nodeCache.set(node, cache);
    }
    const source = cache.source;
    const lead = source.match(/^\s*/)[0];
    const trail = source.match(/\s*$/)[0];
    const next = lead + format(source, node.parentElement, false) + trail;
    cache.written = next;
    if (next !== current) node.nodeValue = next;
  }

  function applyAttribute(el, attr) {
    if (el.closest('[data-no-i18n]')) return;
    const current = el.getAttribute(attr);
    if (current === null || !current.trim()) return;
    let map = attrCache.get(el);
    if (!map) { map = {}; attrCache.set(el, map); }
    let cache = map[attr];
    if (!cache || current !== cache.written) cache = map[attr] = { source: current, written: null };
    const next = format(cache.source, el, true, attr);
    cache.written = next;
    if (next !== current) el.setAttribute(attr, next);
  }

  function apply(root) {
    const base = root || document.body;
    if (!base) return;
    if (observer) observer.disconnect();
    document.documentElement.lang = language;
    if (document.title) {
      // The title element lives in the head; treat it like any other text.
      const titleNode = document.querySelector('title');
      if (titleNode && titleNode.firstChild) applyText(titleNode.firstChild);
    }
    const walker = document.createTreeWalker(base, NodeFilter.SHOW_TEXT, {
      acceptNode(node) {
        const parent = node.parentElement;
        if (!parent || skipTags.has(parent.tagName) || skippedElement(parent)) return NodeFilter.FILTER_REJECT;
        return node.nodeValue.trim() ? NodeFilter.FILTER_ACCEPT : NodeFilter.FILTER_REJECT;
      },
    });
    for (let n = walker.nextNode(); n; n = walker.nextNode()) applyText(n);
    for (const el of document.querySelectorAll('[title], [aria-label], [placeholder]')) {
      for (const attr of attributes) if (el.hasAttribute(attr)) applyAttribute(el, attr);
    }
    const select = document.getElementById('language');
    if (select) select.value = language;
    if (observer) {
      observer.observe(document.body, { childList: true, subtree: true, characterData: true, attributes: true, attributeFilter: attributes });
    }
  }

  function schedule() {
    if (scheduled) return;
    scheduled = true;
    queueMicrotask(() => { scheduled = false; apply(); });
  }

  function setLanguage(value) {
    if (value !== 'id' && value !== 'en') return;
    language = value;
    try { localStorage.setItem(storageKey, value); } catch (_) { /* not remembered */ }
    apply();
  }

  function start() {
    const select = document.getElementById('language');
    if (select) select.addEventListener('change', () => setLanguage(select.value));
    observer = new MutationObserver(schedule);
    apply();
  }

  if (typeof document !== 'undefined') {
    if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
    else start();
  }

  return {
    translate: (text) => I18nText.translate(text, language),
    titleWords: (text) => I18nText.titleWords(text, language),
    apply,
    setLanguage,
    get language() { return language; },
  };
})();

if (typeof window !== 'undefined') window.CalvorinthI18n = CalvorinthI18n;
if (typeof module === 'object' && module.exports) module.exports = { I18nText };
